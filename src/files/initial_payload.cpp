#include "files/initial_payload.hpp"

namespace files {

// PDF discovery is not part of this build yet, so there is never anything to open.
state::Json build_initial_payload(state::AppState&) {
  return state::Json{{"path", nullptr}, {"pdfs", state::Json::array()}, {"annotations", state::Json::array()}};
}

}  // namespace files
