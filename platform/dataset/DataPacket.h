#pragma once
// What travels between a provider and a client dataset: a whole result with its nested detail
// rows, and the change log going back.
#include "db/SqlTypes.h"

#include <QString>
#include <QVector>
#include <memory>

struct TDataPacket;
using TDataPacketPtr = std::shared_ptr<const TDataPacket>;

// Columns of a packet: the result's metadata, and for a nested detail the detail's name
// (DataType ftDataSet).
struct TPacketField {
    TFieldMeta Meta;
    bool InKey = false;    // part of the update table's primary key
    TDataPacketPtr Nested; // ftDataSet: the detail's columns (no rows), for an empty master
};

struct TPacketRow {
    TRow Values;                     // one per non-nested field, null for ftDataSet fields
    QVector<TDataPacketPtr> Details; // one per ftDataSet field, in field order
};

struct TDataPacket {
    QVector<TPacketField> Fields;
    QVector<TPacketRow> Rows;
};

// What the provider does with a field when it writes changes back.
struct TProviderFlags {
    bool InUpdate = true; // written by inserts and updates
    bool InWhere = true;  // part of the condition in the where-all and where-changed modes
    bool InKey = false;   // locates the row in the key modes (overrides the table's primary key)
};

enum class TUpdateKind { ukModify, ukInsert, ukDelete };

// One changed record of the change log.
struct TDeltaRow {
    TUpdateKind Kind = TUpdateKind::ukModify;
    TRow OldValues;        // as read (modify, delete)
    TRow NewValues;        // as posted (modify, insert); empty Variant = never assigned
    QVector<bool> Changed; // per field: the new value differs from the old one
    quint64 RecordId = 0;  // the client's record, to tell which rows were applied
};

// The change log in the order the changes happened, with the columns it refers to.
struct TDelta {
    QVector<TFieldMeta> Fields;    // the data fields of the client dataset
    QVector<TProviderFlags> Flags; // per field
    QVector<TDeltaRow> Rows;
};
