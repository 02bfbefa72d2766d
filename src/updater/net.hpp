// Network failure tags and the engine's retry rule. Every retry decision of the engine goes through here.
#pragma once

#include <string_view>

#include "error/error.hpp"
#include "platform/http/client.hpp"

namespace pelko::updater {

// The client's error, wrapped in its network tag (which reads "[net: timeout]", "[net: connection-reset]",
// "[net: tls-decrypt]" or "[net: connect]") when the failure is one of those; unchanged otherwise.
Error net_err(http::RequestFailure failure);

// The engine's retry rule: the error carries a network tag, or its full text holds one of the other retriable
// needles. Tag words inside the text (a URL or a path can hold any bytes) are no tag.
bool is_retriable(const Error& error);
// The same rule for a text that carries its tag only in its words.
bool is_retriable_msg(std::string_view text);

}  // namespace pelko::updater
