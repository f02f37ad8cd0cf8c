// Base of the host-side stores of the match-on-host fingerprint modules (the
// template folder and the image-dump folders): an object holds one folder
// path; everything else is a set of static file operations the stores and the
// module classes share — folder trees, file tests and removal, whole files
// read and written plain or enciphered with SM4-CBC.
//
// Conventions:
//  - Codes are COSAPI return codes.
//  - Paths hold at most kMaxPath characters; a longer path (alone, or as a
//    folder and a name together) is refused with COSAPI_ARGUMENTBAD.
//  - Folder paths end with a slash; names are appended to them as they are.
//  - Files written by path are private (mode 0600) and replaced atomically: a
//    temporary file beside the target, flushed, renamed over it. A symbolic
//    link at the target is replaced, never followed. Folders are created 0700.
//  - Files read by path must be regular files; a final symbolic link is not
//    followed (the open fails).
//  - A read that ends before the file's length (an I/O error, a file that
//    shrank) answers COSAPI_DATA_LEN_ERROR; a write that fails or makes no
//    progress answers COSAPI_DATA_WRITE_ERROR. Neither loops.
//  - The SM4 keys come from the storage settings; local copies are wiped after use.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <cstdio>
#include <string>

class LocalStorage {
public:
    // Paths are built in buffers of this many bytes.
    static constexpr size_t kPathCapacity = 2048;
    static constexpr size_t kMaxPath = kPathCapacity - 1;

    // The folder path becomes getRealPath(folder). When the folder cannot be
    // resolved (too long, no program path) the store keeps an empty path and
    // refuses every file operation of its own with COSAPI_ARGUMENTBAD.
    explicit LocalStorage(const std::string &folder);
    virtual ~LocalStorage();

    const std::string &getDirPath() const { return m_dirPath; }

    // The folder of the running program with its trailing slash. Null out:
    // ARGUMENTBAD; the link unreadable: UNKOWN; capacity below the length + 1:
    // BUFFER_TOO_SMALL. A link without a slash leaves out untouched (0).
    static uint32_t getAbsolutePath(char *out, size_t capacity);
    // An absolute path copied; a relative one appended to getAbsolutePath.
    static uint32_t getRealPath(const char *path, char *out, size_t capacity);

    // Creates every missing folder along the path ('/' and '\\' both separate).
    // Null: ARGUMENTBAD; empty: 0; a folder that cannot be made: FILE_NOT_FOUND.
    static uint32_t mkdirs(const char *path);
    // Deletes the folder and everything in it (regular files and folders;
    // other kinds are skipped, so their folder stays). Cannot open: FILE_NOT_FOUND;
    // a failed deletion: UNKOWN.
    static uint32_t rmdirs(const char *path);
    // 0 when the path exists, else FILE_NOT_FOUND.
    static uint32_t fileExists(const char *path);
    // Deletes the file; a missing file is no error; a failed deletion: UNKOWN.
    static uint32_t removeFile(const char *path);

    // Reads a whole file into buffer, or with a null buffer reports its size.
    // length is the capacity in and the file's size out (also with BUFFER_TOO_SMALL).
    static uint32_t readFile(const char *path, unsigned char *buffer, size_t *length);
    // Writes the bytes as the file's whole content. Cannot be created: FILE_NOT_FOUND.
    static uint32_t writeFile(const char *path, const unsigned char *data, size_t length);

    // The same on a file the caller opened: reads it whole from its start.
    static uint32_t readFileData(std::FILE *file, unsigned char *buffer, size_t *length);
    static uint32_t writeFileData(std::FILE *file, const unsigned char *data, size_t length);
    // Deciphers the whole open file (the File key); out null reports the plaintext length.
    static uint32_t readEncFile(std::FILE *file, unsigned char *out, size_t *length);
    // Enciphers the bytes (the File key) and writes the ciphertext at the file's position.
    static uint32_t writeEncFile(std::FILE *file, const unsigned char *data, size_t length);
    // Writes the enciphered (File key) or deciphered (FileDecrypt key) content
    // of in to out; in and out may be the same file. Open, read-memory and
    // write failures answer ARGUMENTBAD.
    static uint32_t encryptFile(const char *in, const char *out);
    static uint32_t decryptFile(const char *in, const char *out);

    // Opens a regular file for reading (see the conventions); null with the
    // code in rc (FILE_NOT_FOUND, or ARGUMENTBAD for a null or too long path)
    // when it cannot. The caller closes the file.
    static std::FILE *openForRead(const char *path, uint32_t *rc);

protected:
    // The folder path followed by name, checked against kMaxPath.
    uint32_t pathOf(const char *name, std::string &out) const;

private:
    std::string m_dirPath;
};
