#include "terminal_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace vantrel::cli {
namespace {

// Written to by the handler of SIGINT, which may do little else; read in the
// event loop.
int g_interruptPipe[2] = {-1, -1};

// Ctrl-C, and what a test station's `timeout` or a closed terminal send: each
// ends a command as Ctrl-C does.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void onInterrupt(int)
{
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = ::write(g_interruptPipe[1], &byte, 1);
}

} // namespace

TerminalLine::TerminalLine() : m_logged(withLineLog(m_port))
{
    m_port.setFailureHandler([this](std::exception_ptr failure) { m_pump.stop(std::move(failure)); });
    if (::pipe2(g_interruptPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;  // Ctrl-C then ends the program as it ends any
    m_interrupt = std::make_unique<QSocketNotifier>(g_interruptPipe[0], QSocketNotifier::Read);
    QObject::connect(m_interrupt.get(), &QSocketNotifier::activated, [this] {
        char pressed[64];
        while (::read(g_interruptPipe[0], pressed, sizeof pressed) > 0) {
        }
        if (m_pump.stopped() || m_pump.endHeldBack())
            return;
        m_pump.requestEnd(std::make_exception_ptr(Interrupted{}));
        if (m_pump.endHeldBack() && m_err)
            *m_err << "vantrel: interrupted; the programming in progress is finished first, so that the controller "
                      "is not left half-way (about half a second, more if it answers late)\n"
                   << std::flush;
    });
    // Every Ctrl-C comes here: one that ended the program as the system does
    // could cut a programming that the first one lets finish.
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    action.sa_flags = 0;
    sigemptyset(&action.sa_mask);
    for (int signal : kEndingSignals)
        sigaction(signal, &action, nullptr);
}

TerminalLine::~TerminalLine()
{
    if (!m_interrupt)
        return;
    for (int signal : kEndingSignals)
        std::signal(signal, SIG_DFL);
    m_interrupt.reset();
    for (int &end : g_interruptPipe)
        ::close(std::exchange(end, -1));
}

int TerminalLine::run(const std::function<int()> &command, std::ostream &err)
{
    m_err = &err;
    try {
        return command();
    } catch (const SerialLinkError &failure) {
        err << failure.what() << "\n";
    } catch (const Interrupted &) {
        return toldInterrupted(err);
    }
    return 1;
}

void tellOutputFailed(std::ostream &err, int error)
{
    static bool told = false;
    if (std::exchange(told, true))
        return;
    err << "vantrel: the standard output cannot be written"
        << (error != 0 ? std::string(": ") + std::strerror(error) : std::string()) << "\n";
}

int toldInterrupted(std::ostream &err)
{
    err << "vantrel: interrupted; nothing more was sent\n";
    return 1;
}

} // namespace vantrel::cli
