#pragma once
// Base of every error the system raises: a message meant for the operator.
#include <QString>
#include <exception>
#include <string>

class Exception : public std::exception {
public:
    explicit Exception(QString message)
        : Message(std::move(message)), utf8_(Message.toStdString()) {}
    const char* what() const noexcept override { return utf8_.c_str(); }

    QString Message;

private:
    std::string utf8_;
};

// Raised by the database layer; carries the server's message text.
class EDatabaseError : public Exception {
public:
    explicit EDatabaseError(QString message, int code = 0)
        : Exception(std::move(message)), ErrorCode(code) {}
    int ErrorCode;    // first Firebird error code of the status vector, 0 when not from the server
    QString Database; // the database ("host:path") of the connection that raised it, if any
};

// The message of any exception, for display and logging.
QString ExceptionMessage(const std::exception& e);
