/*
 * Replaces a file's content by way of a temporary, stopping at the first step that fails; the
 * checks passed in, such as one from readsBackAs, decide whether the replacement is reached.
 */
#include "rename/rewrite.h"

#include "scan/image.h"

platform::ReplaceResult rewriteFile(const std::string& path, const platform::FileIdentity& read, const void* data,
                                    std::size_t length, const TemporaryCheck& readsBack,
                                    const TemporaryCheck& beforeReplace, std::string& why) {
    const std::string temp = platform::writeTemporaryBeside(path, data, length, why);
    if (temp.empty()) return platform::ReplaceResult::Failed;
    // An empty beforeReplace is skipped, as calling an empty std::function throws; a given one
    // runs only after readsBack has passed.
    if (!readsBack(temp, why) || (beforeReplace && !beforeReplace(temp, why))) {
        platform::discardTemporary(temp);
        return platform::ReplaceResult::Failed;
    }
    return platform::replaceWithTemporary(temp, path, read, why);
}

TemporaryCheck readsBackAs(std::size_t length, std::uint32_t crc, std::string failure) {
    // Captured by value, because the check runs after this function has returned.
    return [length, crc, failure = std::move(failure)](const std::string& temporary, std::string& why) {
        std::string back;
        if (platform::readWholeFile(temporary, back) && back.size() == length &&
            crc32(0, reinterpret_cast<const std::uint8_t*>(back.data()), back.size()) == crc)
            return true;
        why = failure;
        return false;
    };
}
