/*
 * Looks the agy executable up with the shared plan search, using agy's own finder plan.
 */
#include "cli_providers/agy_binary.hpp"

#include "cli_providers/finders.hpp"

namespace cli_providers {

std::optional<std::string> find_agy_binary(std::string_view configured) {
  return find_with_plan(finder_plan(Agent::Agy), configured);
}

}  // namespace cli_providers
