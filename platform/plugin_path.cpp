#include "platform/plugin_path.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace platform {

namespace {

bool isUnder(const QString& dir, const QString& root)
{
    const QString d = QDir::cleanPath(dir) + '/';
    return d.startsWith(QDir::cleanPath(root) + '/');
}

// The program's folder; without an application object (an engine test, a worker started
// before it), the kernel's record of the running file.
QString programDir()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    return self.exists() ? QFileInfo(self.symLinkTarget()).absolutePath() : QString();
}

} // namespace

QStringList pluginCandidates(const QString& fileName, const QString& buildDir)
{
    QStringList out;
    const QString appDir = programDir();
    if (!appDir.isEmpty() && isUnder(appDir, QStringLiteral(QUILLOMAT_BUILD_ROOT)))
        out << buildDir + '/' + fileName;
    if (!appDir.isEmpty())
        out << QDir::cleanPath(appDir + '/' + QStringLiteral(QUILLOMAT_BIN_TO_PLUGIN_DIR) + '/' + fileName);
    out << QStringLiteral(QUILLOMAT_PLUGIN_INSTALL_DIR) + '/' + fileName;
    return out;
}

} // namespace platform
