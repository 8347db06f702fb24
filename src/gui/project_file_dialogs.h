#pragma once
#include <QString>
#include <QWidget>

#include <functional>

namespace zelvo {

// The file and folder dialogs and the desktop opener of the project dialog.
// Everything goes through here so that a test can choose paths (or cancel)
// and see what would have been opened, without a person and without
// launching programs. Interface thread only.
class ProjectFileDialogs {
public:
    enum class Kind { Folder, OpenFile, SaveFile };
    struct Request {
        Kind kind;
        QString title;
        QString start;   // folder, or file path (its folder opens, its name is filled in)
        QString filter;  // empty for folders
    };
    // Answers a request with the chosen path; an empty text is a cancel.
    using Hook = std::function<QString(const Request&)>;
    // Sees every path handed to the desktop's default handler; answers
    // whether a handler took it.
    using OpenHook = std::function<bool(const QString& path)>;

    static QString choose(QWidget* parent, const Request& request);
    // Hands a path to the desktop's open-with-the-default-handler. False
    // when the desktop has no handler for it (or no desktop is there).
    static bool open_with_desktop(const QString& path);

    static void set_hook(Hook hook);
    static void set_open_hook(OpenHook hook);
    static void clear_hooks();
};

}  // namespace zelvo
