// The Linux programs tests compare against (Python's workbook and wikitext
// libraries, bash for the farm, oathtool). A test built for Linux starts
// them itself; one built for Windows runs under wine, which can start a Linux
// program but neither wait for it nor read its exit code, so it asks the
// peer server of tests/support/linux_peer.py (started by tools/windows/test.sh)
// to run them.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace zelvo::test {

struct PeerRun {
    bool started = false;
    bool finished = false;  // false when it ran past the time limit
    int exit_code = -1;
    QByteArray out;  // standard output (with standard error when merged)
    QByteArray err;
    bool ok() const { return finished && exit_code == 0; }
};

// Runs `program` (python3, bash or oathtool, by name or absolute path) with
// `args`, writing `input` to its standard input. Arguments that are Windows
// paths reach the Linux program as the Linux paths they stand for.
PeerRun run_linux_program(const QString& program, const QStringList& args,
                          const QByteArray& input = QByteArray(), int timeout_ms = 600000,
                          bool merge_channels = false);

// Python as Debian ships it.
inline PeerRun run_python(const QStringList& args, const QByteArray& input = QByteArray(),
                          int timeout_ms = 600000) {
    return run_linux_program(QStringLiteral("/usr/bin/python3"), args, input, timeout_ms);
}

}  // namespace zelvo::test
