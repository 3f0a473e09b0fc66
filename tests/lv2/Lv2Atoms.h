#pragma once

// What a test host needs for the plug-ins' atom ports: a URID map, and sequence buffers
// laid out as hosts lay them out (an input sequence of events, an output buffer whose
// atom size tells the plug-in its capacity).

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

class UridMap {
public:
    UridMap()
    {
        map.handle = this;
        map.map = [](LV2_URID_Map_Handle handle, const char* uri) -> LV2_URID {
            std::vector<std::string>& known = static_cast<UridMap*>(handle)->uris;
            const auto it = std::find(known.begin(), known.end(), uri);
            if (it != known.end()) return static_cast<LV2_URID>(it - known.begin() + 1);
            known.push_back(uri);
            return static_cast<LV2_URID>(known.size());
        };
        unmap.handle = this;
        unmap.unmap = [](LV2_URID_Unmap_Handle handle, LV2_URID urid) -> const char* {
            const std::vector<std::string>& known = static_cast<UridMap*>(handle)->uris;
            return urid >= 1 && urid <= known.size() ? known[urid - 1].c_str() : nullptr;
        };
        mapFeature = {LV2_URID__map, &map};
        unmapFeature = {LV2_URID__unmap, &unmap};
    }
    UridMap(const UridMap&) = delete;
    UridMap& operator=(const UridMap&) = delete;

    LV2_URID Map(const char* uri) { return map.map(map.handle, uri); }

    LV2_URID_Map map{};
    LV2_URID_Unmap unmap{};
    LV2_Feature mapFeature{};
    LV2_Feature unmapFeature{};
    std::vector<std::string> uris;
};

class AtomSequence {
public:
    explicit AtomSequence(std::uint32_t bytes) : words((bytes + 7) / 8) {}

    LV2_Atom_Sequence* Get() { return reinterpret_cast<LV2_Atom_Sequence*>(words.data()); }
    std::uint32_t Capacity() const { return static_cast<std::uint32_t>(words.size() * 8); }

    // An empty input sequence.
    void ClearInput(LV2_URID sequenceType)
    {
        Get()->atom.type = sequenceType;
        Get()->atom.size = sizeof(LV2_Atom_Sequence_Body);
        Get()->body.unit = 0;
        Get()->body.pad = 0;
    }
    // Appends a bare atom as an event at frame 0 of an input sequence.
    bool Append(const LV2_Atom* atom)
    {
        LV2_Atom_Sequence* s = Get();
        const std::uint32_t need = static_cast<std::uint32_t>(sizeof(LV2_Atom_Event)) + atom->size;
        const std::uint32_t used = static_cast<std::uint32_t>(sizeof(LV2_Atom)) + s->atom.size;
        if (used + lv2_atom_pad_size(need) > Capacity()) return false;
        auto* event = reinterpret_cast<LV2_Atom_Event*>(reinterpret_cast<std::uint8_t*>(s) + used);
        event->time.frames = 0;
        std::memcpy(&event->body, atom, sizeof(LV2_Atom) + atom->size);
        s->atom.size += lv2_atom_pad_size(need);
        return true;
    }
    // An output buffer before run(): a chunk of the whole capacity, as hosts hand it out.
    void PrepareOutput(LV2_URID chunkType)
    {
        Get()->atom.type = chunkType;
        Get()->atom.size = Capacity() - static_cast<std::uint32_t>(sizeof(LV2_Atom));
    }
    // The events the plug-in wrote, each a copy of its atom.
    std::vector<std::vector<std::uint64_t>> Events(LV2_URID sequenceType)
    {
        std::vector<std::vector<std::uint64_t>> found;
        if (Get()->atom.type != sequenceType) return found;
        LV2_ATOM_SEQUENCE_FOREACH(Get(), event)
        {
            std::vector<std::uint64_t> copy((sizeof(LV2_Atom) + event->body.size + 7) / 8);
            std::memcpy(copy.data(), &event->body, sizeof(LV2_Atom) + event->body.size);
            found.push_back(std::move(copy));
        }
        return found;
    }

private:
    std::vector<std::uint64_t> words;
};

inline const LV2_Atom* AsAtom(const std::vector<std::uint64_t>& words)
{
    return reinterpret_cast<const LV2_Atom*>(words.data());
}
