/*
 * Switches a terminal to raw mode and back, with the modes found by Open as the starting point for
 * both directions. Open builds the object and calls Reclaim, and the destructor calls Release.
 * active_ makes a repeated call of either do nothing, so the two can alternate freely in between.
 */
#include "tui/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/sys_error.h"

namespace vandrel::tui {
namespace {

constexpr std::string_view kEnterAlt = "\x1b[?1049h\x1b[H\x1b[2J";
constexpr std::string_view kLeaveAlt = "\x1b[?1049l";
constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";

termios rawMode(termios t) {
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                      IXON | IXOFF);
  // Without ISIG, ctrl+c and ctrl+z arrive as bytes and raise no signal. Output flags keep the
  // values they had.
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  t.c_cflag |= CS8;
  // A read waits for at least one byte, with no timeout.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

std::unexpected<Error> noTerminal(const Error& why) {
  return fail(Error::wrap("could not open a terminal", why));
}

}  // namespace

Result<std::unique_ptr<Terminal>> Terminal::Open(TerminalIo io, ScreenMode mode) {
  int in = io.inputFd >= 0 ? io.inputFd : STDIN_FILENO;
  bool owns = false;
  // /dev/tty is tried only when the caller gave no descriptor, so a program with piped input can
  // still read keys. A given descriptor that is no terminal fails at tcgetattr below.
  if (!isatty(in) && io.inputFd < 0) {
    in = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (in < 0) return noTerminal(sysError("open /dev/tty", errno));
    owns = true;
  }
  termios saved{};
  if (tcgetattr(in, &saved) != 0) {
    // errno is captured before close, which may overwrite it.
    const Error why = sysError("read terminal modes", errno);
    if (owns) close(in);
    return noTerminal(why);
  }
  const int out = io.outputFd >= 0 ? io.outputFd : STDOUT_FILENO;
  std::unique_ptr<Terminal> term(new Terminal(in, out, owns, mode, saved));
  term->Reclaim();
  return term;
}

Terminal::Terminal(int in, int out, bool ownsIn, ScreenMode mode, termios saved)
    : in_(in), out_(out), ownsIn_(ownsIn), mode_(mode), saved_(saved) {}

Terminal::~Terminal() {
  Release();
  if (ownsIn_) close(in_);
}

void Terminal::Reclaim() {
  if (active_) return;
  termios raw = rawMode(saved_);
  tcsetattr(in_, TCSANOW, &raw);
  std::string enter(kHideCursor);
  if (mode_ == ScreenMode::AltScreen) enter.append(kEnterAlt);
  (void)Write(enter);
  active_ = true;
}

void Terminal::Release() {
  if (!active_) return;
  std::string leave;
  if (mode_ == ScreenMode::AltScreen) leave.append(kLeaveAlt);
  leave.append(kShowCursor);
  (void)Write(leave);
  tcsetattr(in_, TCSANOW, &saved_);
  active_ = false;
}

std::optional<WindowSizeMsg> Terminal::Size() const {
  winsize ws{};
  // The input descriptor serves when the output has no size, for instance when it is redirected to
  // a file.
  if (ioctl(out_, TIOCGWINSZ, &ws) != 0 && ioctl(in_, TIOCGWINSZ, &ws) != 0) return std::nullopt;
  if (ws.ws_col == 0 && ws.ws_row == 0) return std::nullopt;
  return WindowSizeMsg{ws.ws_col, ws.ws_row};
}

Status Terminal::Write(std::string_view bytes) const {
  // write may take only part of the bytes, so the loop sends the remainder and retries after an
  // interrupting signal.
  while (!bytes.empty()) {
    const ssize_t n = write(out_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sysError("write to terminal", errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace vandrel::tui
