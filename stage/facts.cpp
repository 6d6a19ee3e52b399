/*
 * Resets one global record, so nothing of an earlier movie remains.
 */
#include "stage/facts.h"

MovieFacts movie_facts;

void facts_begin(const char *path) {
    movie_facts = MovieFacts{};
    movie_facts.path = path;
}
