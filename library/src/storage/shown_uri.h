// How messages and sources show a URI (private to the library).
#pragma once
#include <string>

namespace quelbo::detail {

// The text of a URI, well formed or not, with the secret of its user
// information hidden: "user:***@" for a name with a password, "***@" for a
// lone name (which may be a token). Every message and source text that names
// a URI shows it so; requests keep the credentials. A password may hold '/',
// '?', '#' or '@' unescaped: whatever lies between the user name and the
// text's last '@' is hidden, even what the parser takes for a path or query.
std::string shownUri(std::string const& text);

// Whether shownUri(text) hides more than the user information of the
// authority as the parser found it (`site`: the scheme, "://" and that
// authority, with which the text begins): then what the parser took for the
// path and query, and for the host and port, may be parts of a password.
bool hidesPastAuthority(std::string const& text, std::string const& site);

} // namespace quelbo::detail
