#pragma once

#include <string>
#include <string_view>

namespace vantrel {

// `text` as a message shows it, so that a terminal takes none of it for a
// command (ESC ] 2 ; ... BEL sets its title, CR writes over the line): each
// control character as an escape, \a \b \t \n \v \f \r, \e for ESC, else \x
// and two hex digits; so too each byte of a C1 control (U+0080 to U+009F,
// which some terminals act on in UTF-8 as well) and each byte that is no
// UTF-8. Printable ASCII and UTF-8 text are shown as they are.
std::string withControlsEscaped(std::string_view text);

// A word as the messages quote it, its controls escaped: "--frob".
std::string inQuotes(std::string_view text);

} // namespace vantrel
