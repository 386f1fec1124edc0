// Reads of the run memory off the GUI thread: a file another program holds
// may keep a read waiting up to the memory's busy timeout, and a month of
// rows for every site takes a moment to add up.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vexor {

// Runs `read` on a thread of its own and hands its result to `apply` on
// `receiver`'s thread; nothing is applied once `receiver` is gone. `read`
// must own (or share) everything it uses.
template <class Result>
void readInBackground(QObject* receiver, std::function<Result()> read,
                      std::function<void(Result)> apply) {
  struct Mailbox {
    std::mutex lock;
    QObject* receiver;
    QMetaObject::Connection watch;
  };
  auto mailbox = std::make_shared<Mailbox>();
  mailbox->receiver = receiver;
  // Cleared before the receiver's posted events are dropped, so a result
  // posted before this runs is dropped with them.
  mailbox->watch = QObject::connect(receiver, &QObject::destroyed, [mailbox] {
    std::lock_guard<std::mutex> guard(mailbox->lock);
    mailbox->receiver = nullptr;
  });
  std::thread([mailbox, read = std::move(read), apply = std::move(apply)]() mutable {
    auto result = std::make_shared<Result>(read());
    std::lock_guard<std::mutex> guard(mailbox->lock);
    if (!mailbox->receiver) return;
    QMetaObject::invokeMethod(
        mailbox->receiver,
        [mailbox, apply = std::move(apply), result] {
          QObject::disconnect(mailbox->watch);
          apply(std::move(*result));
        },
        Qt::QueuedConnection);
  }).detach();
}

}  // namespace vexor
