#include "app/launcher.hpp"

int main(int argc, char** argv) { pelko::app::run(argc, argv); }
