// A private X server for tests of the display: Xvfb on a display number it picks itself,
// started by the test and stopped when the object goes.
#pragma once

#include <string>
#include <sys/types.h>

struct _XDisplay;

namespace orvik_test {

class XvfbServer {
public:
    // available() is false when Xvfb is missing or does not come up.
    XvfbServer(int width, int height, int depth = 24);
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;
    ~XvfbServer();

    bool available() const { return display_ != nullptr; }
    const std::string& name() const { return name_; }

    // Paints the whole root window `rgb` (a pixel value: 0xRRGGBB at depth 24), then its
    // top row `topRowRgb`.
    void PaintRoot(unsigned long rgb, unsigned long topRowRgb);

private:
    pid_t pid_ = -1;
    std::string name_;
    _XDisplay* display_ = nullptr;
};

// Sets DISPLAY (or removes it, for null) for the scope of a test, and puts back what was
// there.
class DisplayVariable {
public:
    explicit DisplayVariable(const std::string* value);
    DisplayVariable(const DisplayVariable&) = delete;
    DisplayVariable& operator=(const DisplayVariable&) = delete;
    ~DisplayVariable();

private:
    std::string saved_;
    bool hadValue_ = false;
};

} // namespace orvik_test
