/*
 * Tests paths, reads and writes one-line status files, starts background commands and changes the
 * state of the program's own windows through SDL. The path tests report errors as false through
 * error codes. Status files are written on a detached thread but read on the caller's. Commands go
 * to the platform object, which returns a negative errno on failure. The window calls meet in the
 * overload that takes a pointer: the one that takes a title looks the window up first, then passes
 * it on, even when null.
 */
#include "velk-sdl2/MyUtilsFile.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>

#include "velk-sdl2/TPlatform.h"

namespace fs = std::filesystem;

namespace MyUtils {
namespace {

// Window ids are handed out from 1 upwards; a program opens a handful.
constexpr Uint32 kHighestWindowIdSearched = 1024;

// Probes the ids in ascending order, so of several windows with the same title the one with the
// lowest id is returned. Without the video subsystem there can be no window, and the search is
// skipped.
SDL_Window* FindOwnWindow(const std::string& title) {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return nullptr;
    for (Uint32 id = 1; id <= kHighestWindowIdSearched; ++id) {
        SDL_Window* window = SDL_GetWindowFromID(id);
        if (window && title == SDL_GetWindowTitle(window)) return window;
    }
    return nullptr;
}

// One window-manager state word, "add|remove|toggle,prop[,prop]", applied to
// window; false when the operation or a property is unknown.
bool ApplyWindowState(SDL_Window* window, const std::string& action) {
    const std::size_t comma = action.find(',');
    if (comma == std::string::npos) return false;
    const std::string op = action.substr(0, comma);
    if (op != "add" && op != "remove" && op != "toggle") return false;

    // Splits the rest at its commas: "add,above,fullscreen" leaves "above,fullscreen" and gives
    // two properties. The last one has no comma after it and is added after the loop; "add," gives
    // one empty property, which is refused as unknown.
    std::string rest = action.substr(comma + 1);
    std::vector<std::string> props;
    for (std::size_t next; (next = rest.find(',')) != std::string::npos; rest.erase(0, next + 1))
        props.push_back(rest.substr(0, next));
    props.push_back(rest);

    // Properties take effect one by one, so an unknown one returns false but leaves those before
    // it applied.
    for (const std::string& prop : props) {
        // Read again for each property, because the one before may have changed the flags that
        // toggle inverts.
        const Uint32 flags = SDL_GetWindowFlags(window);
        auto wanted = [&](Uint32 flag) { return op == "add" || (op == "toggle" && !(flags & flag)); };
        if (prop == "above") {
            SDL_SetWindowAlwaysOnTop(window, wanted(SDL_WINDOW_ALWAYS_ON_TOP) ? SDL_TRUE : SDL_FALSE);
        } else if (prop == "fullscreen") {
            // The desktop fullscreen value contains the SDL_WINDOW_FULLSCREEN bit, so the toggle
            // test recognises both kinds of fullscreen.
            SDL_SetWindowFullscreen(window, wanted(SDL_WINDOW_FULLSCREEN) ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
        } else if (prop == "hidden") {
            wanted(SDL_WINDOW_HIDDEN) ? SDL_HideWindow(window) : SDL_ShowWindow(window);
        } else if (prop == "maximized_vert" || prop == "maximized_horz") {
            // SDL maximises in both directions only, so either word acts on the whole window.
            wanted(SDL_WINDOW_MAXIMIZED) ? SDL_MaximizeWindow(window) : SDL_RestoreWindow(window);
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

bool FileExists(const fs::path& path, bool checkIfRegFile, bool checkIfLink) {
    std::error_code ec;
    if (!fs::exists(path, ec) || ec) return false;
    if (!checkIfRegFile && !checkIfLink) return true;
    if (checkIfRegFile && fs::is_regular_file(path, ec)) return true;
    // is_symlink looks at the path itself, whereas the two tests above follow links.
    return checkIfLink && fs::is_symlink(path, ec);
}

bool FolderExists(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Judges the text alone, so the file need not exist. Whole components are compared: "a/../b" is
// refused, "a..b" is accepted.
bool IsNameBelowFolder(const std::string& name) {
    if (name.empty() || name[0] == '/') return false;
    for (std::size_t start = 0; start <= name.size();) {
        std::size_t end = name.find('/', start);
        // The last component ends at the end of the name; start then becomes size + 1, which ends
        // the loop.
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

void StatusFileSet(const fs::path& folder, std::string filename, std::string value) {
    if (filename.empty() || filename == "." || filename == ".." || filename.find('/') != std::string::npos) {
        std::printf("StatusFileSet: refused file name \"%s\": a plain file name is required\n", filename.c_str());
        return;
    }
    // The thread outlives this call, so it owns copies of all it uses.
    std::thread([folder, filename = std::move(filename), value = std::move(value)] {
        std::error_code ec;
        // An error here is not reported by itself; if the folder is missing, the open below fails
        // and that is printed.
        fs::create_directories(folder, ec);
        const fs::path file = folder / filename;
        std::ofstream out(file, std::ios::out | std::ios::trunc);
        out << value << '\n';
        // Closing flushes the buffer, so the test after it also sees errors that appear only on
        // the actual write.
        out.close();
        if (!out) std::printf("StatusFileSet: can not write %s\n", file.c_str());
    }).detach();
}

std::string StatusFileGet(const fs::path& folder, std::string filename) {
    std::ifstream in(folder / filename);
    if (!in.is_open()) return "-";
    std::string line;
    std::getline(in, line);
    return line;
}

int SystemAsync(const std::vector<std::string>& argv) {
    // A failure comes back as a negated errno, hence the sign change for strerror: -2 becomes 2,
    // ENOENT.
    const int rc = velk_sdl2::Platform().StartCommand(argv, false);
    if (rc < 0)
        std::printf("SystemAsync: can not start %s: %s\n", argv.empty() ? "(nothing)" : argv[0].c_str(),
                    std::strerror(-rc));
    return rc;
}

void SetWindowsProperties(SDL_Window* window, const std::vector<std::string>& actions,
                          const std::string& extraCommandsInLine) {
    // A null window skips the state words only; the extra command line still runs. An unknown word
    // is printed and the words after it are still applied.
    if (window) {
        for (const std::string& action : actions)
            if (!ApplyWindowState(window, action))
                std::printf("SetWindowsProperties: unsupported window state \"%s\"\n", action.c_str());
    }
    if (!extraCommandsInLine.empty()) velk_sdl2::Platform().StartShellLine(extraCommandsInLine, false);
}

void SetWindowsProperties(const std::string& windowName, const std::vector<std::string>& actions,
                          const std::string& extraCommandsInLine) {
    SDL_Window* window = FindOwnWindow(windowName);
    if (!window) std::printf("SetWindowsProperties: no window of this program is titled \"%s\"\n", windowName.c_str());
    SetWindowsProperties(window, actions, extraCommandsInLine);
}

}  // namespace MyUtils
