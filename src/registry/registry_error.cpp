/*
 * Turns a registry failure into display text by using its kind as an index into a table of
 * prefixes.
 */
#include "registry/registry_error.hpp"

#include <array>

#include "core/failure.hpp"

namespace morvane {
namespace {

constexpr std::array<KindText, 4> kTexts{{
    {"cannot resolve application data directory: ", true},
    {"cannot prepare local database directory: ", true},
    {"local database operation failed: ", true},
    {"local database task failed: ", true},
}};
// The rows follow Kind's order, and BackgroundTask must stay its last enumerator.
static_assert(kTexts.size() == static_cast<std::size_t>(RegistryError::Kind::BackgroundTask) + 1);

}  // namespace

std::string RegistryError::display() const { return kTexts[static_cast<std::size_t>(kind)].with(reason); }

}  // namespace morvane
