#pragma once
// The application's default error display: what a program does with an error that no handler
// caught. Console programs write it to standard error; window programs show the error box.
#include <QString>
#include <exception>
#include <functional>

using TShowExceptionHandler = std::function<void(const QString& message)>;

// Replaces the display (window programs, tests); an empty handler restores standard error.
void SetShowExceptionHandler(TShowExceptionHandler handler);
void ShowException(const std::exception& e);
void ShowExceptionMessage(const QString& message);

// Asks the program to end once its start-up is over (the rest of the start-up still runs);
// the program's main checks it before running its event loop.
void RequestTerminate();
bool TerminateRequested();
void ClearTerminateRequest(); // tests
