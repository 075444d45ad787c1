// A concrete receiver for the FIS-B tests: the application's receiver (which ignores the overlay
// callbacks) with a text handler, writing its plain diagnostic lines into a temporary file the
// test can read back.
#pragma once

#include "gdl90base.h"

#include <QStringList>

#include <cstdio>
#include <string>

class FisbTestReceiver : public CGDL90 {
public:
    explicit FisbTestReceiver(GDL90TextHandler* handler = nullptr) : CGDL90(0) {
        // No thread runs before Start(), so that the handler can still be set here.
        textHandler = handler;
        consoleFile = std::tmpfile();
        SetConsole(consoleFile);
    }
    ~FisbTestReceiver() override {
        StopThreads();
        std::fclose(consoleFile);
    }

    std::string ConsoleText() {
        std::fflush(consoleFile);
        std::rewind(consoleFile);
        std::string text;
        char buf[256];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, consoleFile)) > 0)
            text.append(buf, n);
        std::fseek(consoleFile, 0, SEEK_END);
        return text;
    }

    FILE* consoleFile;
};

// Records every call as "operation|identifier|text".
class RecordingTextHandler : public GDL90TextHandler {
public:
    void HandleMETAR(std::string& s, const char* t) override { Add("HandleMETAR", s, t); }
    void HandleTAF(std::string& s, const char* t) override { Add("HandleTAF", s, t); }
    void HandleWINDS(std::string& s, const char* t) override { Add("HandleWINDS", s, t); }
    void HandleNOTAM(std::string& s, const char* t) override { Add("HandleNOTAM", s, t); }
    void HandlePIREP(std::string& s, const char* t) override { Add("HandlePIREP", s, t); }

    QStringList calls;

private:
    void Add(const char* op, const std::string& s, const char* t) {
        calls << QString("%1|%2|%3").arg(op, QString::fromStdString(s), QString::fromLatin1(t));
    }
};
