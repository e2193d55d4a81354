#pragma once
// Basic credentials, as the user name and password of a URL give them: the
// request's own (Authorization) and a proxy's (Proxy-Authorization).

#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"

namespace quorrel {

// The value of an Authorization or Proxy-Authorization header: "Basic " and
// the base64 of "username:password" (both as sent, already decoded).
std::string basic_authorization(std::string_view username, std::string_view password);

// Takes the user name and password out of `url` and gives them, decoded, as
// an Authorization value; nothing when the URL has neither. The URL is left
// without them, so no text that shows it shows them.
std::optional<std::string> take_url_credentials(Url& url);

}  // namespace quorrel
