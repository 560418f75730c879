/*
 * Replaces a file's contents by writing a sibling with ".new" appended and renaming it over the
 * target. Until that rename the old contents stay untouched. The first failure is returned as an
 * error_code, which is zero on success.
 */
#include "file_replacement.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace vantrel {
namespace {

namespace fs = std::filesystem;

class ReplacementCategory : public std::error_category {
public:
    const char *name() const noexcept override { return "file replacement"; }
    std::string message(int) const override { return "is no file, and only a file is replaced"; }
};

std::error_code noFile()
{
    static const ReplacementCategory category;
    // The value must not be 0, which an error_code tests as success.
    return {1, category};
}

std::error_code lastSystemError()
{
    return {errno, std::generic_category()};
}

} // namespace

std::error_code replaceFile(const std::string &path, std::string_view text)
{
    // What is not there gives no error here: the file is then new.
    std::error_code error;
    std::error_code unknown;
    // A symlink is resolved first, since the rename would otherwise replace the link itself and
    // not the file it points to.
    const fs::path target = fs::is_symlink(fs::symlink_status(path, unknown)) ? fs::weakly_canonical(path, error)
                                                                              : fs::path(path);
    if (error)
        return error;
    const fs::file_status status = fs::status(target, unknown);
    if (fs::is_directory(status))
        return std::make_error_code(std::errc::is_a_directory);
    if (fs::exists(status) && !fs::is_regular_file(status))
        return noFile();

    const std::string fresh = target.string() + ".new";
    std::FILE *file = std::fopen(fresh.c_str(), "wb");
    if (!file)
        return lastSystemError();
    if (std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fflush(file) != 0)
        error = lastSystemError();
    if (std::fclose(file) != 0 && !error)
        error = lastSystemError();
    if (!error)
        fs::rename(fresh, target, error);
    if (error) {
        // A separate variable, so that a failed removal does not overwrite the error being
        // returned.
        std::error_code ignored;
        fs::remove(fresh, ignored);
    }
    return error;
}

} // namespace vantrel
