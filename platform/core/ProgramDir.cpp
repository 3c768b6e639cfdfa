/*
 * Finds the program folder in order of precedence: a path set by SetProgramDir, then the
 * environment variable, then the folder the /proc/self/exe link points into. Also walks an
 * exception's chain of causes and turns any exception into an operator message.
 */
#include "ProgramDir.h"
#include "Exception.h"

#include <QFileInfo>
#include <QMutex>
#include <new>

namespace {
QMutex mutex;
QString overrideDir;

QString withSlash(QString dir) {
    if (!dir.endsWith('/'))
        dir += '/';
    return dir;
}
} // namespace

QString ProgramDir() {
    {
        QMutexLocker lock(&mutex);
        if (!overrideDir.isEmpty())
            return overrideDir;
    }
    // VEXA_PROGRAM_DIR points a program started by a test at the test's own folder.
    static const QString envDir = qEnvironmentVariable("VEXA_PROGRAM_DIR");
    // envDir is read on the first call only, so changing the variable later has no effect.
    if (!envDir.isEmpty())
        return withSlash(envDir);
    static const QString exeDir = withSlash(
        QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).absolutePath());
    return exeDir;
}

void SetProgramDir(const QString& dir) {
    QMutexLocker lock(&mutex);
    overrideDir = dir.isEmpty() ? QString() : withSlash(dir);
}

bool AnyCause(const std::exception& e, const std::function<bool(const std::exception&)>& test) {
    if (test(e))
        return true;
    const auto* ex = dynamic_cast<const Exception*>(&e);
    if (!ex || !ex->Cause)
        return false;
    try {
        // Rethrowing is how the object inside an exception_ptr is reached; a cause that is not a
        // std::exception ends the walk with false.
        std::rethrow_exception(ex->Cause);
    } catch (const std::exception& cause) {
        return AnyCause(cause, test);
    } catch (...) {
    }
    return false;
}

QString ExceptionMessage(const std::exception& e) {
    if (auto* ex = dynamic_cast<const Exception*>(&e))
        return ex->Message;
    // Errors of the standard and other libraries carry English texts of their own.
    if (dynamic_cast<const std::bad_alloc*>(&e))
        return QStringLiteral("Memória insuficiente para concluir a operação");
    return QStringLiteral("Erro interno: ") + QString::fromUtf8(e.what());
}
