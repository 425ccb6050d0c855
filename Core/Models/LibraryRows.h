#pragma once

#include "Core/Models/AudioFile.h"

#include <QList>

#include <compare>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <optional>

namespace qv {

// Some tracks of a library list, in the order given, read in place from the list's own
// storage: making one copies no track however many it holds (a broad search of a large
// library keeps almost every track, and a track is a few dozen shared strings, so a copy of
// each would cost far more than the search). It is a value: it holds the list as it was when
// made, so later changes of the caller's list never show in it.
//
// Hold one only while it is used. A list that rows share is not freed while they live, and
// the owner's next change of that list in place copies the whole list first.
class LibraryRows {
public:
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = AudioFile;
        using difference_type = std::ptrdiff_t;
        using pointer = const AudioFile *;
        using reference = const AudioFile &;

        const_iterator() = default;
        reference operator*() const { return m_rows->at(m_row); }
        pointer operator->() const { return &m_rows->at(m_row); }
        reference operator[](difference_type n) const { return m_rows->at(m_row + qsizetype(n)); }
        const_iterator &operator++() { return ++m_row, *this; }
        const_iterator operator++(int) { return {m_rows, m_row++}; }
        const_iterator &operator--() { return --m_row, *this; }
        const_iterator operator--(int) { return {m_rows, m_row--}; }
        const_iterator &operator+=(difference_type n) { return m_row += qsizetype(n), *this; }
        const_iterator &operator-=(difference_type n) { return m_row -= qsizetype(n), *this; }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator &a, const const_iterator &b)
        {
            return difference_type(a.m_row - b.m_row);
        }
        friend bool operator==(const const_iterator &a, const const_iterator &b)
        {
            return a.m_row == b.m_row;
        }
        friend auto operator<=>(const const_iterator &a, const const_iterator &b)
        {
            return a.m_row <=> b.m_row;
        }

    private:
        friend class LibraryRows;
        const_iterator(const LibraryRows *rows, qsizetype row) : m_rows(rows), m_row(row) {}
        const LibraryRows *m_rows = nullptr;
        qsizetype m_row = 0;
    };

    LibraryRows() = default;
    // Every track of tracks, in its order. Not explicit: a list is already its own rows, and
    // taking it shares it.
    LibraryRows(QList<AudioFile> tracks);
    LibraryRows(std::initializer_list<AudioFile> tracks)
        : LibraryRows(QList<AudioFile>(tracks))
    {
    }
    // The tracks at positions of library, in the order of positions. Positions outside
    // library are left out.
    LibraryRows(QList<AudioFile> library, QList<qsizetype> positions);

    qsizetype size() const { return m_positions ? m_positions->size() : m_library.size(); }
    bool isEmpty() const { return size() == 0; }
    // row must lie in [0, size()).
    const AudioFile &at(qsizetype row) const { return m_library.at(positionAt(row)); }
    const AudioFile &operator[](qsizetype row) const { return at(row); }
    // The track of the first row; the rows must not be empty.
    const AudioFile &first() const { return at(0); }
    // Where the track of row lies in the library list the rows were made from.
    qsizetype positionAt(qsizetype row) const { return m_positions ? m_positions->at(row) : row; }
    QList<qsizetype> positions() const;

    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    // A list of its own: copies every track.
    QList<AudioFile> toList() const;

    // The same tracks in the same order, wherever they are read from.
    friend bool operator==(const LibraryRows &a, const LibraryRows &b);

private:
    QList<AudioFile> m_library;
    // None: every track of m_library.
    std::optional<QList<qsizetype>> m_positions;
};

} // namespace qv
