/*
 * Turns the argument list into the run of one command. RunCommandLine lets each command add its
 * options and hand back a function, parses the line, then calls the function of the subcommand
 * that was parsed. Unknown arguments are accepted as extras during the parse and refused
 * afterwards in Unexpected's words, while Translate rewords the errors CLI11 throws. AddValued and
 * AddSetting attach validators to options, and Translate recognises their messages by their
 * wording, so the two sides must change together.
 */
#include "renderer/CommandLine.h"

#include <CLI/CLI.hpp>
#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>

#include "renderer/Commands.h"
#include "renderer/OptionValues.h"
#include "renderer/ToolError.h"

namespace {

bool StartsWith(const std::string& text, const std::string& start)
{
    return text.compare(0, start.size(), start) == 0;
}

// The argument after the last mention of an option, or nothing.
const std::string* After(const std::vector<std::string>& args, const std::string& name)
{
    const std::string* next = nullptr;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // A later mention overwrites an earlier one, in step with the take-last policy; a last
        // mention that ends the line gives null.
        if (args[i] == name) next = i + 1 < args.size() ? &args[i + 1] : nullptr;
    }
    return next;
}

// CLI11's words for a wrong command line, said again as the renderer always said them.
ToolError Translate(const CLI::ParseError& e, const std::vector<std::string>& args)
{
    const std::string what = e.what();
    // The name ends at the first colon or space, so "--plot: needs a value" gives "--plot".
    const std::string name = what.substr(0, what.find_first_of(": "));
    // This case is told by CLI11's own wording, and the name is given its dashes here: one for a
    // single letter, two for a longer name.
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr && what.find("flag override") != std::string::npos)
        return UsageError((name.size() == 1 ? "-" : "--") + name + " takes no value: write it alone");
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr && StartsWith(name, "-")) {
        if (const std::string* next = After(args, name))
            return UsageError(
                name + " needs a value before '" + *next + "': run 'quenvar --help' to see what it takes");
        return UsageError(name + " needs a value: run 'quenvar --help' to see what it takes");
    }
    // This is AddValued's message behind CLI11's prefix. Only the colon is cut, so "--plot: needs
    // a value" reads "--plot needs a value".
    if (dynamic_cast<const CLI::ValidationError*>(&e) != nullptr && StartsWith(what, name + ": needs a value"))
        return UsageError(name + what.substr(name.size() + 1));
    // the validators' messages name the option already
    if (dynamic_cast<const CLI::ValidationError*>(&e) != nullptr && StartsWith(what, name + ": " + name))
        return UsageError(what.substr(name.size() + 2));
    return UsageError(what + ": run 'quenvar --help' to see the options");
}

// An argument CLI11 did not take: an option no command has, or a command it does not know.
ToolError Unexpected(const std::string& command, const std::string& arg)
{
    if (command.empty() && StartsWith(arg, "-"))
        return UsageError("unknown option '" + arg + "' before the command: run 'quenvar --help' to see the commands");
    if (command.empty())
        return UsageError("unknown command '" + arg + "': use render, analyze, params or demo (see 'quenvar --help')");
    // Two dashes are tested before one, since both start with "-". The value is cut off, so
    // "--foo=3" is reported as "--foo".
    if (StartsWith(arg, "--"))
        return UsageError("unknown option '" + arg.substr(0, arg.find('=')) + "': run 'quenvar " + command +
                          " --help' to see the options");
    // Only the first letter is named, so "-attack" is reported as "-a". A lone "-" falls through
    // to the last message.
    if (StartsWith(arg, "-") && arg.size() > 1)
        return UsageError("unknown option '" + arg.substr(0, 2) +
                          "': options are spelt out with two dashes, as in --attack (run 'quenvar " + command +
                          " --help' to see them and the few short ones)");
    return UsageError(command + " takes no argument '" + arg + "': run 'quenvar " + command + " --help'");
}

} // namespace

CLI::Option* AddValued(CLI::Option* option)
{
    // CLI11 takes the next argument as the value whatever it is, and a value is never
    // spelt like an option: more likely the value was forgotten
    const std::string name = option->get_name();
    return option->check(CLI::Validator(
        [name](std::string& text) {
            // Only two dashes mark a forgotten value, so a negative number such as "-12" passes,
            // and so does a bare "--". An empty string tells CLI11 that the value is accepted.
            if (text.size() > 2 && StartsWith(text, "--"))
                return "needs a value before '" + text + "': run 'quenvar --help' to see what it takes";
            return std::string();
        },
        ""));
}

// The callbacks hold settings by reference and run during the parse, so settings must outlive it.
CLI::Option* AddSetting(CLI::App& app, ControlId id, ProcessorSettings& settings)
{
    char buffer[32];
    // The name is copied into a string because the lambdas outlive the local buffer.
    const std::string name = "--" + std::string(OptionName(id, buffer, sizeof buffer));
    if (IsFlag(id))
        return app.add_flag_function(
            name, [id, &settings](std::int64_t) { SetSetting(settings, id, 1.0); }, SettingHelp(id));
    const CLI::Validator check(
        [id, name](std::string& text) {
            // SettingValue is called only for its checks here. CLI11 wants a refusal as text, so
            // the thrown message is returned; the callback below converts the value again to store
            // it.
            try {
                SettingValue(id, name, text);
                return std::string();
            } catch (const ToolError& e) {
                return std::string(e.what());
            }
        },
        "");
    return AddValued(app.add_option_function<std::string>(
                         name,
                         [id, name, &settings](const std::string& text) {
                             // the master gain as asked: the render names the step it became
                             SetSetting(settings, id,
                                        id == ControlId::MasterGain ? AskedSettingValue(id, name, text)
                                                                    : SettingValue(id, name, text));
                             // --limit turns the limiter on as it sets its ceiling
                             if (SwitchedBy(id) != id) SetSetting(settings, SwitchedBy(id), 1.0);
                         },
                         SettingHelp(id)))
        ->check(check)
        ->type_name(SettingTypeName(id));
}

int RunCommandLine(const std::vector<std::string>& args)
{
    CLI::App app("Quenvar, the transient shaper, as an offline renderer", "quenvar");
    app.allow_extras();
    // Zero subcommands are allowed so that a missing command reaches the messages at the end of
    // this function.
    app.require_subcommand(0, 1);
    app.set_version_flag("--version", std::string("quenvar ") + QUENVAR_VERSION + " (" + sf_version_string() + ")",
                         "print the version and exit");
    // as before CLI11: the last of an option counts, and a flag takes no value
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)->disable_flag_override();
    struct Command {
        CLI::App* app;
        CommandRun run;
    };
    std::vector<Command> commands;
    const struct {
        const char* name;
        const char* description;
        CommandRun (*add)(CLI::App&);
    } table[] = {
        {"render", "shape IN through Quenvar into OUT", AddRenderCommand},
        {"analyze", "print each hit's levels before and after shaping; writes no audio", AddAnalyzeCommand},
        {"params", "list the parameters and the texts the host shows", AddParamsCommand},
        {"demo", "render a drum loop and its pictures into FOLDER (out/)", AddDemoCommand},
    };
    // Each add function registers its options at once, but what it returns runs only after the
    // parse.
    for (const auto& t : table) {
        CLI::App* command = app.add_subcommand(t.name, t.description);
        commands.push_back({command, t.add(*command)});
    }
    CLI::App* help = app.add_subcommand("help", "list the commands and their options");
    for (Command& c : commands) c.app->allow_extras();

    // CLI11 keeps "--" among a subcommand's extras, so the names after it are split off here
    const auto dashes = std::find(args.begin(), args.end(), "--");
    // For "render a.wav -- -b.wav", names holds "-b.wav" and the parser sees "render a.wav".
    // Without "--" names is empty and the parser gets everything.
    const std::vector<std::string> names(dashes == args.end() ? dashes : dashes + 1, args.end());
    // CLI11's requests for version and help derive from ParseError, so they must be caught before
    // it or they would be reported as errors.
    try {
        // CLI11 takes a vector of arguments in reverse order, so this runs from just before "--"
        // back to the first.
        app.parse(std::vector<std::string>(std::make_reverse_iterator(dashes), args.rend()));
    } catch (const CLI::CallForVersion& e) {
        std::printf("%s\n", e.what());
        return ExitSuccess;
    } catch (const CLI::CallForHelp&) {
        // the whole usage at the top, each command's own options after its name
        std::fputs(app.get_subcommands().empty() ? UsageText() : app.help().c_str(), stdout);
        return ExitSuccess;
    } catch (const CLI::ParseError& e) {
        throw Translate(e, args);
    }
    if (help->parsed()) {
        std::fputs(UsageText(), stdout);
        return ExitSuccess;
    }
    // Leftovers of the top level come first: with an unknown command, no subcommand may have been
    // parsed, and the messages below would hide the word at fault.
    if (!app.remaining().empty()) throw Unexpected("", app.remaining().front());
    for (Command& c : commands) {
        if (!c.app->parsed()) continue;
        if (!c.app->remaining().empty()) throw Unexpected(c.app->get_name(), c.app->remaining().front());
        return c.run(names);
    }
    // Reached only when no command was parsed, so names after "--" have nothing to take them.
    if (!names.empty())
        throw UsageError("'" + names.front() + "' after -- is a name, not a command: put the command first");
    throw UsageError("no command given: run 'quenvar --help' to see the commands");
}
