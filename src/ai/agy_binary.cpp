/*
 * Finds the agy executable by running the Agy finder plan with the configured path.
 */
#include "ai/agy_binary.hpp"

#include "cli_providers/finders.hpp"

namespace ai {

std::optional<std::string> find_agy_binary(std::string_view configured) {
  return cli_providers::find_with_plan(cli_providers::finder_plan(cli_providers::Agent::Agy), configured);
}

}  // namespace ai
