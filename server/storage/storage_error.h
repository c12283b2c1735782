#pragma once

#include <stdexcept>
#include <string>

// A failure of the database itself, never of the client's input.
class StorageError : public std::runtime_error {
public:
    explicit StorageError(const std::string& what) : std::runtime_error(what) {}
};
