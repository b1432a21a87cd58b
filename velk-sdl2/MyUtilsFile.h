#pragma once
// Files and background commands: file tests, one-line status files, programs
// started in the background, and keeping the program's own window on top.
//
// Nothing here hands outside text to a shell: programs start with an argument
// vector, files are written directly. The one shell line is a caller's
// explicit extra command line, a configured command by intent.

#include <SDL2/SDL.h>

#include <filesystem>
#include <string>
#include <vector>

namespace MyUtils {

// True when path exists (following links, so a dangling link does not) and,
// with checkIfRegFile, is a regular file (through a link too), or, with
// checkIfLink, is itself a symbolic link; with both flags either suffices.
// Never throws: an unreadable status counts as false.
bool FileExists(const std::filesystem::path& path, bool checkIfRegFile = false, bool checkIfLink = false);
// True when path exists and is a directory (following links). Never throws.
bool FolderExists(const std::filesystem::path& path);
// True when name, taken relative to a folder, names something below it: not
// empty, not absolute, and no component "..". A skin file's name for another
// file of its skin (a font's page, an atlas's picture) must be such a name.
bool IsNameBelowFolder(const std::string& name);

// Writes value and a line break to folder/filename in the background (returns
// at once), creating folder and its parents; the file's old content is
// replaced. filename must be a plain name (no '/', not "." or ".."): another
// is refused with a printed error. A failed write prints an error.
void StatusFileSet(const std::filesystem::path& folder, std::string filename, std::string value);
// The first line of folder/filename without its line break; "-" when it
// cannot be opened, "" when it is empty.
std::string StatusFileGet(const std::filesystem::path& folder, std::string filename);

// Starts argv[0] (searched in PATH) with these arguments, unchanged, through
// the platform seam, and returns at once; the exit status is not collected.
// 0 started, a negative errno (printed) when it could not start.
int SystemAsync(const std::vector<std::string>& argv);

// Applies window-manager state words ("add,above", "remove,above",
// "toggle,fullscreen"; properties above, fullscreen, hidden, maximized_vert,
// maximized_horz) to this program's own window titled windowName, then runs
// extraCommandsInLine, when not empty, as a configured shell line in the
// background. Acts on no other window. Unknown words, or no window of that
// title, print an error. Video thread only.
void SetWindowsProperties(const std::string& windowName, const std::vector<std::string>& actions,
                          const std::string& extraCommandsInLine);
// As above for a window already at hand.
void SetWindowsProperties(SDL_Window* window, const std::vector<std::string>& actions,
                          const std::string& extraCommandsInLine);

}  // namespace MyUtils
