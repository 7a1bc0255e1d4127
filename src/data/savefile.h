#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <sys/types.h>

// A file written whole or not at all: the bytes go to a temporary file beside the target, each write checked,
// then flushed, renamed over the target and the folder flushed, so the target holds all of the new bytes or
// stays as it was, and is on disk once Commit() returns. A chain of links is followed to its end: that file is
// replaced and the links stay links. No folder is made for a link's target: a missing one is named.
//
// The program's own files (Target::DataFile) live in the data folder, which is made when missing. A file the
// user chose (Target::UserFile) must be a regular file or absent, in a folder that exists, and none of the
// given protected files; nothing is created or replaced otherwise.
//
// Every refusal and failure throws NabrixError: `cannotCreate` when the target cannot be made, `cannotWrite`
// when writing it fails, "Unable to write to <path>" when the target is read-only.
class SaveFile final {
public:
    enum class Target { DataFile, UserFile };
    struct Messages {
        QString cannotCreate;
        QString cannotWrite;
    };

    SaveFile(const QString& path, Target target, Messages messages, const QStringList& protectedFiles = {});
    ~SaveFile(); // an uncommitted file is thrown away
    SaveFile(const SaveFile&) = delete;
    SaveFile& operator=(const SaveFile&) = delete;

    void Write(QByteArrayView bytes);
    // `beforeRename` runs once every byte is on disk, just before the rename: a throw there leaves the target as it
    // is and throws away the temporary file.
    void Commit(const std::function<void()>& beforeRename = {});

    // Tests pause a write here, once its temporary file is written and flushed and before `beforeRename` runs. Set it
    // only while no write runs.
    static void SetPauseBeforeRename(std::function<void(const QString& target)> pause);

    // The system calls that put a save on disk, in one place: a test records their order, fails one of them or stops
    // the program at one.
    class SystemCalls {
    public:
        virtual ~SystemCalls() = default;
        virtual ssize_t Write(int fd, const void* data, std::size_t size);
        virtual int Fsync(int fd);
        virtual int Close(int fd);
        virtual int Rename(const char* from, const char* to);
    };
    // Tests replace the calls here; nullptr brings back the system's. Set it only while no write runs.
    static void SetSystemCalls(SystemCalls* calls);

private:
    void WriteOut(QByteArrayView bytes);
    [[noreturn]] void Fail(const QString& message);

    QString m_target;
    QString m_folder;
    QByteArray m_tempName;
    Messages m_messages;
    QByteArray m_buffer;
    int m_fd = -1;
    bool m_committed = false;
};

// The data folder's own files: "Unable to write to <path>" on any failure; `beforeRename` as for SaveFile::Commit.
void WriteFileAtomically(const QString& path, const QByteArray& bytes, const std::function<void()>& beforeRename = {});

// True when both paths name the same existing file once links are followed, or, for a path that does not exist
// yet, when it would be created under that name in the folder of the other.
bool IsSameFile(const QString& path, const QString& other);

// The message of a file that cannot be written in place, as the profile functions word it.
QString UnableToWrite(const QString& path);
