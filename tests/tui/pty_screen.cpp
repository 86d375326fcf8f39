/*
 * Runs a program on a pseudo-terminal and feeds what it writes to a libvterm screen that tests can
 * query. Start forks the child; after that, output is read only inside pump, which the Wait
 * methods call in a loop, so the screen moves on only while a test is waiting. VirtualTerminal
 * holds the emulator and turns its cells back into UTF-8 text. WaitForExit and WaitForStop collect
 * the child's state with waitpid between reads.
 */
#include "pty_screen.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>
#include <vterm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace vandrel::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Encodes one code point in one to four bytes: the lead byte carries the top bits and each further
// byte six more. U+20AC becomes e2 82 ac.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

// How many bytes at the end of `bytes` begin a UTF-8 character that is not
// complete yet.
std::size_t unfinishedUtf8(std::string_view bytes) {
  // Three bytes back is enough, as a cut character of four bytes has at most three of them. For a
  // tail of e2 96, the lead is found at 2 of its 3 bytes, so 2 is returned; a complete c2 b7 gives
  // 0.
  for (std::size_t back = 1; back <= std::min<std::size_t>(3, bytes.size()); ++back) {
    const auto c = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((c & 0xc0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
    return back < length ? back : 0;
  }
  return 0;
}

}  // namespace

VirtualTerminal::VirtualTerminal(int cols, int rows) : cols_(cols), rows_(rows) {
  vt_ = vterm_new(rows, cols);
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_enable_altscreen(screen_, 1);
  // libvterm keeps the pointer to this table, so it must outlive the constructor. The object is
  // passed along as user data, which is why it must not be copied or moved.
  static VTermScreenCallbacks callbacks{};
  callbacks.settermprop = [](VTermProp prop, VTermValue* value, void* user) {
    return onTermProp(static_cast<int>(prop), value, user);
  };
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  // The reset comes after the callbacks are set, so the properties it reports already reach
  // onTermProp.
  vterm_screen_reset(screen_, 1);
}

VirtualTerminal::~VirtualTerminal() {
  vterm_free(vt_);
}

// A terminal reads a stream: where one read ends does not matter to it. The
// emulator would turn a character whose bytes come in two writes into two
// replacement marks, so an unfinished one waits for the rest.
void VirtualTerminal::Feed(std::string_view bytes) {
  unfinished_.append(bytes);
  const std::size_t ready = unfinished_.size() - unfinishedUtf8(unfinished_);
  vterm_input_write(vt_, unfinished_.data(), ready);
  unfinished_.erase(0, ready);
}

void VirtualTerminal::Resize(int cols, int rows) {
  cols_ = cols;
  rows_ = rows;
  vterm_set_size(vt_, rows, cols);
}

int VirtualTerminal::onTermProp(int prop, void* value, void* user) {
  auto* self = static_cast<VirtualTerminal*>(user);
  const auto* v = static_cast<VTermValue*>(value);
  if (prop == VTERM_PROP_ALTSCREEN) self->altScreen_ = v->boolean;
  if (prop == VTERM_PROP_CURSORVISIBLE) self->cursorVisible_ = v->boolean;
  return 1;
}

std::string VirtualTerminal::Row(int row) const {
  std::string out;
  for (int col = 0; col < cols_;) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
    if (cell.chars[0] == 0) {
      out.push_back(' ');
    } else {
      for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
        appendUtf8(out, cell.chars[i]);
      }
    }
    // A wide character fills two columns; stepping by its width keeps its second column from being
    // read as a cell of its own.
    col += cell.width > 0 ? cell.width : 1;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string VirtualTerminal::Text() const {
  std::string out;
  // Empty rows still count: a screen of 5 rows always gives 4 newlines.
  for (int row = 0; row < rows_; ++row) out += (row > 0 ? "\n" : "") + Row(row);
  return out;
}

PtyScreen::PtyScreen(int cols, int rows) : cols_(cols), rows_(rows), term_(cols, rows) {}

PtyScreen::~PtyScreen() {
  // WaitForExit sets pid_ to -1 once the child is collected. Without this test, kill would be
  // given -1, which addresses every process it may signal.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
}

void PtyScreen::Start(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  // Everything the child needs is built before the fork: between fork and
  // exec only async-signal-safe calls are allowed.
  // A variable named in `env` replaces the inherited one: with two entries
  // of one name, getenv in the child would find only the first.
  std::vector<std::string> overrides = env;
  overrides.insert(overrides.begin(), "TERM=xterm-256color");
  auto overridden = [&](std::string_view entry) {
    // The name keeps its "=", so TERM does not match TERMINFO. An entry without "=" gives an empty
    // name, which matches everything, and is left out.
    auto name = entry.substr(0, entry.find('=') + 1);
    return std::ranges::any_of(overrides,
                               [&](const std::string& o) { return o.starts_with(name); });
  };
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!overridden(*e)) entries.emplace_back(*e);
  }
  entries.insert(entries.end(), overrides.begin(), overrides.end());
  std::vector<char*> envp;
  // The pointers lead into the strings of `entries`, which must not change from here until execve.
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);

  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(cols_);
  ws.ws_row = static_cast<unsigned short>(rows_);
  int slave = -1;
  if (openpty(&master_, &slave, nullptr, nullptr, &ws) != 0)
    throw std::runtime_error("openpty failed");
  // Read before the fork, so the child cannot have changed the modes yet.
  tcgetattr(slave, &initialModes_);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    close(master_);
    // Makes the child a session leader with this terminal as its controlling one and as its
    // standard streams.
    if (login_tty(slave) != 0) _exit(126);
    execve(argp[0], argp.data(), envp.data());
    _exit(127);
  }
  // While the parent held this end open, the master would never report a hang-up after the child
  // has gone.
  close(slave);
}

void PtyScreen::Send(std::string_view bytes) {
  // One write may take only part of the bytes, so the rest is sent in further rounds. An error
  // ends the sending silently.
  while (!bytes.empty()) {
    const ssize_t n = write(master_, bytes.data(), bytes.size());
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void PtyScreen::Resize(int cols, int rows) {
  cols_ = cols;
  rows_ = rows;
  term_.Resize(cols, rows);
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(cols);
  ws.ws_row = static_cast<unsigned short>(rows);
  // The kernel tells the terminal's foreground process group about a new size with SIGWINCH.
  ioctl(master_, TIOCSWINSZ, &ws);
}

void PtyScreen::Signal(int sig) {
  kill(pid_, sig);
}

bool PtyScreen::pump(int timeoutMs) {
  pollfd fd{master_, POLLIN, 0};
  if (poll(&fd, 1, timeoutMs) <= 0) return false;
  char buf[8192];
  const ssize_t n = read(master_, buf, sizeof buf);
  if (n > 0) {
    output_.append(buf, static_cast<std::size_t>(n));
    term_.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
    return true;
  }
  // The program has closed its side; avoid spinning on the hang-up.
  std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
  return false;
}

bool PtyScreen::WaitFor(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  const auto end = Clock::now() + deadline;
  // The condition is tested before the clock, so output from the last read still counts. Exits and
  // stops do not show up in poll, hence the short reads of 20 ms between tests.
  while (!done()) {
    if (Clock::now() >= end) return false;
    pump(20);
  }
  return true;
}

bool PtyScreen::WaitForText(std::string_view text, std::chrono::milliseconds deadline) {
  return WaitFor([&] { return Text().find(text) != std::string::npos; }, deadline);
}

int PtyScreen::WaitForExit(std::chrono::milliseconds deadline) {
  int status = -1;
  // Output is read during the wait as well; a child blocked on a full terminal buffer could never
  // exit.
  const bool ended = WaitFor(
      [&] {
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        return r == pid_;
      },
      deadline);
  if (!ended) return -1;
  pid_ = -1;
  // Take in what the program wrote last: its final frame, the restoring
  // sequences and its messages may well be more than one read.
  while (pump(50)) {
  }
  return status;
}

bool PtyScreen::WaitForStop(std::chrono::milliseconds deadline) {
  return WaitFor(
      [&] {
        int status = 0;
        // WUNTRACED makes waitpid report a stopped child too, not only one that has ended.
        return waitpid(pid_, &status, WNOHANG | WUNTRACED) == pid_ && WIFSTOPPED(status);
      },
      deadline);
}

termios PtyScreen::Modes() const {
  termios t{};
  // On Linux, asking the master yields the modes that the program sets on its own side.
  tcgetattr(master_, &t);
  return t;
}

bool SameLineModes(const termios& a, const termios& b) {
  return a.c_lflag == b.c_lflag && a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace vandrel::testing
