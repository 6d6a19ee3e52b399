// Movies inside projectors: the player executable with the movie appended, as Windows and Linux
// projectors store it.
#pragma once

#include <cstddef>
#include <cstdint>

enum Container {
    CONTAINER_NONE,     // a plain movie
    CONTAINER_WINDOWS,  // a Windows projector
    CONTAINER_LINUX,    // a Linux projector
    CONTAINER_EMBEDDED, // a movie found inside another file
};

// Where a projector holds its movie.
struct MovieSpan {
    Container container;
    uint64_t offset; // the movie's first byte in the file
    uint64_t length; // the bytes the projector gives it
};

// Looks for a projector's movie in the file `fd` of `size` bytes: a Windows projector's trailer,
// or a Linux projector's length and magic after its ELF data, whose movie begins with a signature
// that this program reads. Every field is untrusted. Returns false when the file is no projector.
bool find_projector_movie(int fd, uint64_t size, MovieSpan *span);

// Whether the first bytes `head` (`count` of them) are an executable's: a Windows or a Linux
// projector's, or any other.
bool projector_magic(const unsigned char *head, size_t count);

// The container's name in the records ("windows projector", "linux projector", "embedded"), or
// null for a plain movie; and its mark in the table ("EXE", "ELF"), or null.
const char *container_name(Container container);
const char *container_mark(Container container);
