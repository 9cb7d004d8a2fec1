#pragma once
// Where a plugin library of this program is looked for, first found wins: the build tree's
// copy for a program run from the build tree (never an older installed one), then the copy
// installed beside the program (its bin folder's relative path), then the install folder.
#include <QString>
#include <QStringList>

namespace platform {

// fileName: the library's file name; buildDir: the folder the build puts it in.
QStringList pluginCandidates(const QString& fileName, const QString& buildDir);

} // namespace platform
