/*
 * Runs an Xvfb process for a test and holds an Xlib connection to it. The constructor spawns the
 * server, reads the display number it chose from a pipe and connects; a failure on the way leaves
 * the connection null, which available() reports, so callers check that before painting. The
 * destructor disconnects, then stops and reaps the process. Separately, a scope object swaps the
 * process-wide DISPLAY variable and restores it.
 */
#include "gdi/xvfb_server.h"

#include <X11/Xlib.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvik_test {

XvfbServer::XvfbServer(int width, int height, int depth)
{
    int fds[2];
    if (pipe(fds) != 0)
        return;
    // The read end must not leak into the child; the write end stays inheritable because Xvfb
    // writes to it under the same number.
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    std::string fd = std::to_string(fds[1]);
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its copy of the write end, so that the pipe reports its end if Xvfb exits
    // early instead of running into the timeout.
    close(fds[1]);
    if (spawned != 0) {
        // A failed spawn leaves pid_ unspecified, and the destructor signals a positive one.
        pid_ = -1;
        close(fds[0]);
        return;
    }
    // Xvfb writes its display number once it accepts connections.
    std::string number;
    pollfd ready{fds[0], POLLIN, 0};
    char c;
    // The 20 seconds apply to each byte, not to the whole number. A timeout, an error or the end
    // of the pipe stops the loop.
    while (poll(&ready, 1, 20000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    // pid_ stays set here, so the destructor still stops a server that never reported a number.
    if (number.empty())
        return;
    name_ = ":" + number;
    display_ = XOpenDisplay(name_.c_str());
}

XvfbServer::~XvfbServer()
{
    // Disconnect before the kill: Xlib ends the whole process by default when it finds its
    // connection broken.
    if (display_)
        XCloseDisplay(display_);
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status;
        // Waiting reaps the child so no zombie stays; a signal merely restarts the wait.
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

// Needs an open display, so call it after available() has returned true.
void XvfbServer::PaintRoot(unsigned long rgb, unsigned long topRowRgb)
{
    Window root = DefaultRootWindow(display_);
    XSetWindowBackground(display_, root, rgb);
    XClearWindow(display_, root);
    GC gc = XCreateGC(display_, root, 0, nullptr);
    XSetForeground(display_, gc, topRowRgb);
    XFillRectangle(display_, root, gc, 0, 0, static_cast<unsigned>(DisplayWidth(display_, 0)), 1);
    XFreeGC(display_, gc);
    // Waits until the server has carried out the requests, so another connection sees the finished
    // picture.
    XSync(display_, False);
}

DisplayVariable::DisplayVariable(const std::string* value)
{
    // Copied because setenv may invalidate the returned pointer. The flag keeps an empty variable
    // apart from an absent one.
    if (const char* old = std::getenv("DISPLAY")) {
        saved_ = old;
        hadValue_ = true;
    }
    if (value)
        setenv("DISPLAY", value->c_str(), 1);
    else
        unsetenv("DISPLAY");
}

DisplayVariable::~DisplayVariable()
{
    if (hadValue_)
        setenv("DISPLAY", saved_.c_str(), 1);
    else
        unsetenv("DISPLAY");
}

} // namespace orvik_test
