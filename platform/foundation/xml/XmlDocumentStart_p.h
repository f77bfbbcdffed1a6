#pragma once

#include "platform/foundation/Namespace.h"

#include <QByteArray>
#include <QByteArrayView>

namespace Tickerly::Foundation {

// What XmlParser reads of a document's start before libxml2 reads it.
// Internal to TickerlyFoundation; any thread.

// The document without the white space before its XML declaration, after any byte-order mark:
// an error to libxml2, yet common in real feeds (a blank line left by a template).
QByteArray withoutLeadingSpace(const QByteArray& data);

// Where the XML declaration at the start of `data` ends: past its "?>", 0 when there is none, -1
// when its end has not come yet.
qsizetype xmlDeclarationEnd(const QByteArray& data);

// Whether libxml2 reads the encoding the declaration `declaration` names through a converter of
// ICU's, which reads ahead: where it stops at bytes it cannot read depends on how many it was
// given at once.
bool xmlEncodingReadsAhead(QByteArrayView declaration);

} // namespace Tickerly::Foundation
