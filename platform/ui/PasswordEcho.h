#pragma once
// Password edits of the system show "*" for every character; the platform's own style draws a
// bullet.
class QLineEdit;

// Hides the edit's text, one "*" per character. Calling it again changes nothing.
void SetPasswordEcho(QLineEdit* edit);
