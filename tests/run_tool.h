// Helpers for end-to-end tests: a scratch folder, running a built program
// with its output captured, and a readable comparison of byte strings.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

struct toolResult {
    std::string out;
    std::string err;
    int status;  // exit status, or 128 + signal number
};

// Where the program's standard output goes.
enum class outTarget { pipe, devFull, closed };

toolResult runTool(const std::string& exe, const std::vector<std::string>& args,
                   outTarget target = outTarget::pipe, const std::string& workDir = "");

// A fresh folder under the system's temporary folder, removed with its content.
struct scratchDir {
    std::string path;
    scratchDir();
    ~scratchDir();
    scratchDir(const scratchDir&) = delete;
    scratchDir& operator=(const scratchDir&) = delete;
    std::string file(const std::string& name, std::string_view content) const;
};

std::string readFileBytes(const std::string& path);

// Bytes with CR, LF, tab, NUL and non-ASCII shown as escapes.
std::string visible(std::string_view bytes);

// Equal bytes, or a message with the first differing line of each side.
testing::AssertionResult sameBytes(std::string_view expected, std::string_view actual);
