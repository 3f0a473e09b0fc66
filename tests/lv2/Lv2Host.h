#pragma once

// The bundle as an LV2 host sees it, through lilv: the world with quenvar.lv2 loaded, the
// plug-ins by URI and their ports by symbol.

#include <gtest/gtest.h>
#include <lilv/lilv.h>

#include <string>

class Lv2Host {
public:
    Lv2Host() : world(lilv_world_new())
    {
        LilvNode* bundle = lilv_new_file_uri(world, nullptr, QUENVAR_LV2_BUNDLE);
        lilv_world_load_bundle(world, bundle);
        lilv_node_free(bundle);
    }
    ~Lv2Host() { lilv_world_free(world); }
    Lv2Host(const Lv2Host&) = delete;
    Lv2Host& operator=(const Lv2Host&) = delete;

    const LilvPlugin* Find(const char* uri)
    {
        LilvNode* node = lilv_new_uri(world, uri);
        const LilvPlugin* p = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), node);
        lilv_node_free(node);
        return p;
    }

    const LilvPort* PortBySymbol(const LilvPlugin* plugin, const char* symbol)
    {
        LilvNode* node = lilv_new_string(world, symbol);
        const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin, node);
        lilv_node_free(node);
        return port;
    }

    uint32_t Port(const LilvPlugin* plugin, const char* symbol)
    {
        const LilvPort* port = PortBySymbol(plugin, symbol);
        EXPECT_NE(port, nullptr) << symbol;
        return port != nullptr ? lilv_port_get_index(plugin, port) : 0;
    }

    // The plug-ins' shared library, as a file path.
    std::string LibraryPath(const LilvPlugin* plugin)
    {
        char* path = lilv_file_uri_parse(lilv_node_as_uri(lilv_plugin_get_library_uri(plugin)), nullptr);
        std::string result = path != nullptr ? path : "";
        lilv_free(path);
        return result;
    }

    LilvWorld* world;
};

// The folder to put into LV2_PATH so that a host finds quenvar.lv2.
inline std::string BundleParent()
{
    std::string parent = QUENVAR_LV2_BUNDLE;
    return parent.substr(0, parent.rfind('/', parent.size() - 2));
}
