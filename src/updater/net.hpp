// Network failure tags and the engine's retry rule. Every retry decision of the engine goes through here.
#pragma once

#include <string_view>

#include "error/error.hpp"
#include "platform/http/client.hpp"

namespace pelko::updater {

// The client's error, wrapped in "[net: timeout]", "[net: connection-reset]", "[net: tls-decrypt]" or
// "[net: connect]" when the failure is one of those; unchanged otherwise.
Error net_err(http::Failure failure);

// True when the full text of an error holds one of the retriable needles.
bool is_retriable_msg(std::string_view text);

}  // namespace pelko::updater
