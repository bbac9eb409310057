/*
 * Entry point; all the work is in corvane::run_app.
 */
#include "app.hpp"

int main() { corvane::run_app(); }
