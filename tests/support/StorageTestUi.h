#pragma once
// The storage delegate of the tests: questions and messages through the
// scripted prompt, as the program asks them; progress lets the event loop
// run (a test's timers act inside a save), and Stop is a flag.
#include "platedata/StorageUi.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <memory>

class TTestStorageUi : public TPromptStorageUi {
public:
    // Operations begun and not yet ended, and all begun.
    int Open = 0;
    int Begun = 0;
    bool Stop = false;
    // Runs at every progress report, after the events: a test's hand on
    // Stop in the middle of the work.
    std::function<void(int Bar, int Index, int Count)> OnProgress;
    // Calls of KeepWaiting, with how many operations were open at the
    // most; OnWait runs in each (a test acts while a statement waits).
    int Waits = 0;
    int OpenWhileWaiting = 0;
    std::function<void()> OnWait;
    // What the statements said they waited for, in order ("" when a wait ended).
    QStringList WaitTexts;

    void BeginWork(bool) override
    {
        ++Open;
        ++Begun;
    }
    void EndWork() override { --Open; }
    void Progress(int Bar, int Index, int Count) override
    {
        QCoreApplication::processEvents();
        if (OnProgress)
            OnProgress(Bar, Index, Count);
    }
    bool StopRequested() override { return Stop; }
    // OnWait that acts once, when a statement has waited Ms and (unless
    // What is empty) has said that it waits for What.
    void OnceWaited(qint64 Ms, const QString& What, std::function<void()> act)
    {
        auto clock = std::make_shared<QElapsedTimer>();
        clock->start();
        auto done = std::make_shared<bool>(false);
        OnWait = [this, Ms, What, act = std::move(act), clock, done] {
            if (*done || clock->elapsed() < Ms || (!What.isEmpty() && !WaitTexts.contains(What)))
                return;
            *done = true;
            act();
        };
    }
    void Waiting(const QString& What) override { WaitTexts.append(What); }
    bool KeepWaiting() override
    {
        ++Waits;
        OpenWhileWaiting = std::max(OpenWhileWaiting, Open);
        if (OnWait)
            OnWait();
        QCoreApplication::processEvents();
        return !Stop;
    }
};
