// The backend's table against the command contract: every command of the
// contract, under its name, reading the arguments the contract names.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "commands/commands.hpp"

namespace morvane {
namespace {

class DiscardEvents final : public EventSink {
public:
    std::expected<void, std::string> emit(std::string_view, const Json&) override { return {}; }
};

// A value each argument accepts; a request has members of its own command's,
// so a command with one is only checked for reading it.
const std::map<std::string, Json, std::less<>> kAcceptedValues{
    {"productId", "p-1"}, {"productIds", Json::array({"p-1"})}, {"directory", "/games/mod"}, {"all", true}};

TEST(CommandTableTest, HoldsEveryCommandOfTheContractReadingItsArguments) {
    AppState state;
    DiscardEvents events;
    CommandContext context{state, events};
    const auto& table = command_table();
    ASSERT_EQ(table.size(), kCommandContract.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        const CommandTerms& terms = kCommandContract[i];
        const std::string name(terms.name);
        SCOPED_TRACE(name);
        EXPECT_EQ(table[i].name, terms.name);
        bool all_accepted = true;
        for (std::string_view missing : terms.args) {
            Json args = Json::object();
            for (std::string_view other : terms.args) {
                auto value = kAcceptedValues.find(other);
                if (other != missing && value != kAcceptedValues.end()) args[std::string(other)] = value->second;
            }
            all_accepted = all_accepted && kAcceptedValues.contains(missing);
            auto task = table[i].prepare(ArgReader(terms.name, args), context);
            ASSERT_FALSE(task.has_value());
            const std::string key(missing);
            EXPECT_EQ(task.error(), "invalid args `" + key + "` for command `" + name + "`: command " + name +
                                        " missing required key " + key);
        }
        if (!all_accepted) continue;
        // Every argument given: prepared, and nothing runs.
        Json args = Json::object();
        for (std::string_view argument : terms.args)
            args[std::string(argument)] = kAcceptedValues.find(argument)->second;
        EXPECT_TRUE(table[i].prepare(ArgReader(terms.name, args), context).has_value());
    }
}

}  // namespace
}  // namespace morvane
