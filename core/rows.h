// A table's rows: either its own (read from a file at run time) or borrowed
// from a table built into the program, which is then neither copied nor
// touched until a row is read.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

template <class T>
class Rows {
public:
    Rows& operator=(std::vector<T>&& rows) {
        own_ = std::move(rows);
        borrowing_ = false;
        return *this;
    }

    // Rows that live as long as the program (the built-in tables).
    void borrow(std::span<const T> rows) {
        own_.clear();
        borrowed_ = rows;
        borrowing_ = true;
    }
    // The table's own rows, to be filled; stops borrowing.
    std::vector<T>& own() {
        if (borrowing_) {
            borrowed_ = {};
            borrowing_ = false;
        }
        return own_;
    }
    void clear() {
        own_.clear();
        borrowed_ = {};
        borrowing_ = false;
    }

    std::span<const T> all() const { return borrowing_ ? borrowed_ : std::span<const T>(own_); }
    const T* begin() const { return all().data(); }
    const T* end() const { return all().data() + all().size(); }
    std::size_t size() const { return all().size(); }
    bool empty() const { return all().empty(); }
    const T& operator[](std::size_t i) const { return all()[i]; }
    const T& front() const { return all().front(); }
    const T& back() const { return all().back(); }

    // The same rows, owned or borrowed.
    friend bool operator==(const Rows& a, const Rows& b) { return std::ranges::equal(a.all(), b.all()); }

private:
    std::vector<T> own_;
    std::span<const T> borrowed_;
    bool borrowing_ = false;
};
