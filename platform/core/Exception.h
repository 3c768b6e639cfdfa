#pragma once
// Base of every error the system raises: a message meant for the operator.
#include <QString>
#include <exception>
#include <functional>
#include <string>

class Exception : public std::exception {
public:
    // Made while another exception is being handled, the new one keeps it as its Cause: an error
    // raised in answer to another (with a message of its own) still tells what it came from.
    explicit Exception(QString message)
        : Message(std::move(message)), Cause(std::current_exception()),
          utf8_(Message.toStdString()) {}
    const char* what() const noexcept override { return utf8_.c_str(); }

    QString Message;
    std::exception_ptr Cause; // the exception being handled when this one was made, if any

private:
    std::string utf8_;
};

// Raised by the database layer; carries the server's message text.
class EDatabaseError : public Exception {
public:
    explicit EDatabaseError(QString message, int code = 0)
        : Exception(std::move(message)), ErrorCode(code) {}
    int ErrorCode; // first Firebird error code of the status vector, 0 when not from the server
    QString Role;  // the Role of the connection that raised it, if any
};

// True when test accepts e or one of the errors it was raised in answer to (its Cause, their
// Causes), tried from e inwards.
bool AnyCause(const std::exception& e, const std::function<bool(const std::exception&)>& test);

// The message of any exception, for display and logging.
QString ExceptionMessage(const std::exception& e);
