// An independent CLAP host instantiates the module: Qtractor's plug-in
// scanner reads "CLAP:<path>" lines on its input, creates and initialises each
// plug-in and prints one line per plug-in:
//   CLAP|name|audio ins:outs|MIDI ins:outs|parameter ins:outs|flags|path|index|id

#include "ClapTestHost.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace vorlith::test
{
namespace
{

std::string findScanner()
{
    for (const char* path : { "/usr/lib/x86_64-linux-gnu/qtractor/qtractor_plugin_scan",
                              "/usr/lib/qtractor/qtractor_plugin_scan", "/usr/libexec/qtractor/qtractor_plugin_scan" })
        if (std::filesystem::exists(path))
            return path;

    // Elsewhere on another layout: ask the package.
    if (FILE* pipe = popen("dpkg -L qtractor 2>/dev/null | grep '/qtractor_plugin_scan$'", "r"))
    {
        char line[4096] = {};
        std::string found;
        if (std::fgets(line, sizeof(line), pipe) != nullptr)
            found = line;
        pclose(pipe);
        while (! found.empty() && (found.back() == '\n' || found.back() == '\r'))
            found.pop_back();
        if (! found.empty() && std::filesystem::exists(found))
            return found;
    }
    return {};
}

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, separator))
        parts.push_back(part);
    return parts;
}

TEST(QtractorScan, ScannerInstantiatesTheModule)
{
    const std::string scanner = findScanner();
    if (scanner.empty())
        GTEST_SKIP() << "qtractor's plug-in scanner is not installed";

    const std::string module = clapModulePath();
    const auto input = std::filesystem::temp_directory_path() / ("vorlith-qtractor-scan-" + std::to_string(getpid()));
    {
        std::ofstream list(input);
        list << "CLAP:" << module << "\n";
    }

    // The scanner needs no display for CLAP plug-ins; keep it off any that
    // the tests run with, so that it cannot block on one. A module built with
    // sanitizers brings their runtimes along (the scanner's own leaks are not
    // ours to report).
    std::string environment = "env -u DISPLAY QT_QPA_PLATFORM=offscreen";
    if (const std::string preload = VORLITH_SANITIZER_PRELOAD; ! preload.empty())
        environment += " LD_PRELOAD='" + preload + "' ASAN_OPTIONS=detect_leaks=0";
    const std::string command = environment + " timeout 60 '" + scanner + "' < '" + input.string() + "' 2>/dev/null";
    std::string output;
    int status = -1;
    if (FILE* pipe = popen(command.c_str(), "r"))
    {
        char buffer[4096];
        while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr)
            output += buffer;
        status = pclose(pipe);
    }
    std::filesystem::remove(input);

    EXPECT_EQ(status, 0) << output;

    std::vector<std::string> fields;
    for (const auto& line : split(output, '\n'))
        if (line.rfind("CLAP|", 0) == 0)
            fields = split(line, '|');

    ASSERT_GE(fields.size(), 7u) << "no plug-in line in: " << output;
    EXPECT_EQ(fields[1], "Ostrevan Esraj");
    EXPECT_EQ(fields[2], "0:2");  // audio in:out
    EXPECT_EQ(fields[3], "1:0");  // MIDI in:out
    EXPECT_EQ(fields[4], "25:0"); // parameters in:out
    EXPECT_EQ(fields[6], module);
}

} // namespace
} // namespace vorlith::test
