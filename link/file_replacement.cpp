/*
 * Writes the text to a second file beside the target and renames it over the target once writing,
 * flushing and closing have succeeded, so an error before that leaves the old content in place.
 */
#include "file_replacement.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace vantrel {
namespace {

std::error_code lastSystemError()
{
    return {errno, std::generic_category()};
}

} // namespace

std::error_code replaceFile(const std::string &path, std::string_view text)
{
    const std::string fresh = path + ".new";
    std::FILE *file = std::fopen(fresh.c_str(), "wb");
    if (!file)
        return lastSystemError();
    std::error_code error;
    if (std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fflush(file) != 0)
        error = lastSystemError();
    // Closes even after a failed write, to release the handle; the first error is kept.
    if (std::fclose(file) != 0 && !error)
        error = lastSystemError();
    if (!error)
        std::filesystem::rename(fresh, path, error);
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(fresh, ignored);
    }
    return error;
}

} // namespace vantrel
