/* A stand-in for the programs that hold files open in offices, for the Windows
 * tests under Wine:
 *   holder watch FOLDER MILLISECONDS NAME READY STOP
 *     like a virus scanner or a sync client: opens every file that appears
 *     anywhere under FOLDER without sharing its removal, and closes it again after
 *     MILLISECONDS (0: only when it ends); NAME, when not "*", limits it to files of
 *     that name. Prints how many files it held.
 *   holder lock FILE none|read READY STOP
 *     like a program with a document open: holds FILE sharing nothing, or sharing
 *     only its reading.
 *   holder acp
 *     prints the ANSI code page of a process started like this one.
 * READY is created once it watches or holds; it ends when the file STOP appears. */
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

#define MAX_HELD 4096

static int exists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

static void touch(const wchar_t* path) {
    HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

static int lock(const wchar_t* file, const wchar_t* share, const wchar_t* ready, const wchar_t* stop) {
    DWORD mode = wcscmp(share, L"read") == 0 ? FILE_SHARE_READ : 0;
    HANDLE h = CreateFileW(file, GENERIC_READ, mode, NULL, OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "cannot open the file to hold: error %lu\n", GetLastError());
        return 1;
    }
    touch(ready);
    while (!exists(stop)) Sleep(50);
    CloseHandle(h);
    return 0;
}

struct Held {
    HANDLE handle;
    ULONGLONG until;
};

/* Opens `path` the way a scanner does: reading, sharing reading and writing only. */
static int hold(struct Held* held, int count, const wchar_t* path, DWORD ms) {
    if (count >= MAX_HELD) return count;
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return count;
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE) return count;
    held[count].handle = h;
    held[count].until = ms ? GetTickCount64() + ms : (ULONGLONG)-1;
    return count + 1;
}

static int watch(const wchar_t* folder, DWORD ms, const wchar_t* name, const wchar_t* ready, const wchar_t* stop) {
    HANDLE dir = CreateFileW(folder, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, NULL);
    if (dir == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "cannot watch the folder: error %lu\n", GetLastError());
        return 1;
    }
    static struct Held held[MAX_HELD];
    static DWORD buffer[16384];
    int count = 0, total = 0;
    OVERLAPPED overlapped = {0};
    overlapped.hEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
    const DWORD filter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE;
    int pending = ReadDirectoryChangesW(dir, buffer, sizeof buffer, TRUE, filter, NULL, &overlapped, NULL);
    touch(ready);
    while (pending && !exists(stop)) {
        if (WaitForSingleObject(overlapped.hEvent, 10) == WAIT_OBJECT_0) {
            DWORD got = 0;
            if (GetOverlappedResult(dir, &overlapped, &got, FALSE) && got > 0) {
                FILE_NOTIFY_INFORMATION* event = (FILE_NOTIFY_INFORMATION*)buffer;
                for (;;) {
                    if (event->Action == FILE_ACTION_ADDED || event->Action == FILE_ACTION_RENAMED_NEW_NAME) {
                        wchar_t path[32768];
                        int length = (int)(event->FileNameLength / sizeof(wchar_t));
                        swprintf(path, 32768, L"%ls\\%.*ls", folder, length, event->FileName);
                        const wchar_t* base = wcsrchr(path, L'\\') + 1;
                        if (wcscmp(name, L"*") == 0 || _wcsicmp(base, name) == 0) {
                            int before = count;
                            count = hold(held, count, path, ms);
                            total += count - before;
                        }
                    }
                    if (!event->NextEntryOffset) break;
                    event = (FILE_NOTIFY_INFORMATION*)((char*)event + event->NextEntryOffset);
                }
            }
            ResetEvent(overlapped.hEvent);
            pending = ReadDirectoryChangesW(dir, buffer, sizeof buffer, TRUE, filter, NULL, &overlapped, NULL);
        }
        ULONGLONG now = GetTickCount64();
        for (int i = 0; i < count;) {
            if (held[i].until <= now) {
                CloseHandle(held[i].handle);
                held[i] = held[--count];
            } else {
                ++i;
            }
        }
    }
    for (int i = 0; i < count; ++i) CloseHandle(held[i].handle);
    printf("held %d\n", total);
    return 0;
}

int wmain(int argc, wchar_t** argv) {
    if (argc == 7 && wcscmp(argv[1], L"watch") == 0)
        return watch(argv[2], (DWORD)_wtoi(argv[3]), argv[4], argv[5], argv[6]);
    if (argc == 6 && wcscmp(argv[1], L"lock") == 0) return lock(argv[2], argv[3], argv[4], argv[5]);
    if (argc == 2 && wcscmp(argv[1], L"acp") == 0) {
        printf("%u\n", GetACP());
        return 0;
    }
    fprintf(stderr, "usage: holder watch FOLDER MS NAME READY STOP | lock FILE none|read READY STOP | acp\n");
    return 2;
}
