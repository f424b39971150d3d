#include <string>
#include <vector>

#include "start.hpp"

int main(int argc, char** argv) { return start::main(std::vector<std::string>(argv, argv + argc)); }
