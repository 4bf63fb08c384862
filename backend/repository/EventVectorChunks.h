#pragma once

#include "repository/EventVectorCopy.h"
#include "store/Database.h"

#include <cstdint>
#include <functional>
#include <span>

namespace kelvor::EventVectorChunks {

// Reads one chunk of sqlite-vec's own storage of vec_raw_events whole, which is far
// quicker than vec0's statements: those look each value up row by row.
//
// A chunk (a row of vec_raw_events_chunks, with its chunk_id, validity and rowids)
// holds a validity bit and a rowid per slot. The vectors of all its slots lie one
// after another in one blob of vec_raw_events_vector_chunks00; each metadata column
// in one blob of vec_raw_events_metadatachunksNN: a 64-bit integer per slot, or for
// text its length and first 12 bytes (the whole of a longer text in
// vec_raw_events_metadatatextNN); the auxiliary event id in vec_raw_events_auxiliary.
// Where a metadata blob has another size than that layout gives, the chunk's
// metadata is read through vec0 instead.
//
// `visit` is called for each valid slot in slot order with its rowid, its fields and
// its floats (valid only during the call). A chunk deleted meanwhile visits nothing.
// Fails with the DatabaseError of a failing read, or what `visit` throws. Uses only
// `source`, so chunks can be read side by side on connections of their own.
using Visit = std::function<void(std::int64_t rowid, const EventVectorCopy::Fields& fields,
                                 std::span<const float> vector)>;
void read(Database& source, const Row& chunk, const Visit& visit);

} // namespace kelvor::EventVectorChunks
