#pragma once

// What goes to the broker, as subscribers see it. Topics under quelmaro/BENCH/:
//
//     reading  {"seq":12,"time":"2026-12-22T09:05:07.123+01:00","elapsed_s":11.000317,
//               "value":10000005,"unit":"Hz","text":"10.000005 MHz"}
//     event    {"after_seq":12,"time":"...","elapsed_s":...,"kind":"gap","text":"device lost"}
//     status   online / offline, retained
//
// seq is the row's number among the record file's received rows (readings and other lines
// from the counter), from 1, so an --append run goes on counting and a subscriber sees a gap
// or a duplicate. A line without a number has "value":null. Times and numbers are written
// exactly as the record file has them.

#include "RecordFile.h"

#include <QByteArray>
#include <QString>

namespace Recorder {

struct PublishTopics
{
    explicit PublishTopics(const QString &bench);

    QByteArray reading;
    QByteArray event;
    QByteArray status;
};

// Rows of these kinds count for seq and go to the reading topic.
bool isReceived(Recording::RecordKind kind);

QByteArray readingPayload(const Recording::Record &record, qint64 seq);
// A gap row; afterSeq is the seq of the last received row before it (0: none).
QByteArray eventPayload(const Recording::Record &record, qint64 afterSeq);

} // namespace Recorder
