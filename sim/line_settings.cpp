/*
 * Compares a port's termios with the one accepted setup and words each difference.
 * lineSettingsReport() joins what wrongLineSettings() collects in a fixed order, so equal settings
 * give equal text and a caller can spot a change by comparing strings. The even parity test
 * depends on PARODD having been set by initialLineSettings().
 */
#include "line_settings.h"

#include <utility>

namespace vantrel::sim {
namespace {

std::string speedText(speed_t speed)
{
    static constexpr std::pair<speed_t, int> kSpeeds[] = {
        {B0, 0},         {B50, 50},         {B75, 75},         {B110, 110},       {B134, 134},
        {B150, 150},     {B200, 200},       {B300, 300},       {B600, 600},       {B1200, 1200},
        {B1800, 1800},   {B2400, 2400},     {B4800, 4800},     {B9600, 9600},     {B19200, 19200},
        {B38400, 38400}, {B57600, 57600},   {B115200, 115200}, {B230400, 230400}, {B460800, 460800},
        {B921600, 921600},
    };
    // On Linux the B constants are codes rather than rates, so the number has to be looked up; a
    // code outside the table still gets a text.
    for (const auto &[code, bitsPerSecond] : kSpeeds) {
        if (code == speed)
            return std::to_string(bitsPerSecond) + " bit/s";
    }
    return "a speed of its own";
}

// A flag that changes, adds or holds back bytes on their way.
struct CookingFlag {
    // Says which of the termios flag words holds the flag, so one loop can test them all.
    tcflag_t termios::*word;
    tcflag_t flag;
    const char *name;
};

constexpr CookingFlag kCookingFlags[] = {
    {&termios::c_lflag, ICANON, "ICANON"}, {&termios::c_lflag, ECHO, "ECHO"},     {&termios::c_lflag, ECHONL, "ECHONL"},
    {&termios::c_lflag, ISIG, "ISIG"},     {&termios::c_lflag, IEXTEN, "IEXTEN"}, {&termios::c_iflag, BRKINT, "BRKINT"},
    {&termios::c_iflag, PARMRK, "PARMRK"}, {&termios::c_iflag, ISTRIP, "ISTRIP"}, {&termios::c_iflag, INLCR, "INLCR"},
    {&termios::c_iflag, IGNCR, "IGNCR"},   {&termios::c_iflag, ICRNL, "ICRNL"},   {&termios::c_oflag, OPOST, "OPOST"},
};

} // namespace

termios initialLineSettings()
{
    termios settings{};
    // The zeroed speed stays B0, so these settings, passed to wrongLineSettings() unchanged, yield
    // just "0 bit/s".
    cfmakeraw(&settings);
    settings.c_cflag |= PARODD;
    return settings;
}

std::vector<std::string> wrongLineSettings(const termios &settings)
{
    std::vector<std::string> wrong;
    if (const speed_t speed = cfgetospeed(&settings); speed != B38400)
        wrong.push_back(speedText(speed));

    const tcflag_t control = settings.c_cflag;
    // CMSPAR is tested first because it changes what PARODD means: with it, a clear PARODD is
    // space parity, which the next branch would call even.
    if (control & CMSPAR)
        wrong.push_back(control & PARODD ? "mark parity" : "space parity");
    else if (!(control & PARODD))
        wrong.push_back("even parity");
    if (control & CSTOPB)
        wrong.push_back("2 stop bits");
    if (control & CRTSCTS)
        wrong.push_back("RTS/CTS flow control");
    if (settings.c_iflag & (IXON | IXOFF))
        wrong.push_back("XON/XOFF flow control");

    // The flags share one entry, with spaces between the names, as commas separate whole entries
    // in the report.
    std::string cooked;
    for (const CookingFlag &cooking : kCookingFlags) {
        if (settings.*cooking.word & cooking.flag)
            cooked.append(cooked.empty() ? "" : " ").append(cooking.name);
    }
    if (!cooked.empty())
        wrong.push_back("not raw: " + cooked);
    return wrong;
}

std::string lineSettingsReport(const termios &settings)
{
    const std::vector<std::string> wrong = wrongLineSettings(settings);
    if (wrong.empty())
        return kLineSettingsRight;
    std::string report = "line settings wrong:";
    // "9600 bit/s" and "2 stop bits" become "line settings wrong: 9600 bit/s, 2 stop bits".
    for (std::size_t i = 0; i < wrong.size(); ++i)
        report += (i == 0 ? " " : ", ") + wrong[i];
    return report;
}

} // namespace vantrel::sim
