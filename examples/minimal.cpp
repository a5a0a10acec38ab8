// minimal.cpp: serves DIR (default: .) on PORT (default 2121) to "ftp", password $FTP_PASSWORD.
#include <cstdlib>
#include <iostream>

#include "example_helpers.h"
#include "ondrel/server.hpp"

int main(int argc, char** argv) {
  if (!examples::QuitOnStopSignal()) return 1;  // first: SIGINT and SIGTERM end ondrel::run()
  ondrel::Server server;
  if (server.set_root_directory(argc > 1 ? argv[1] : ".")) return 1;  // over 259 bytes
  server.set_listen_address(argc > 3 ? argv[3] : "");  // "": every address of the machine
  const char* password = std::getenv("FTP_PASSWORD");
  server.on_login([password](ondrel::User& user, ondrel::Login& login) {
    if (!examples::IsAccount(user, "ftp", password)) login.refuse();
  });
  if (server.set_port(argc > 2 ? std::atoi(argv[2]) : 2121) || server.start()) return 1;
  std::cout << "listening on port " << server.listening_port() << std::endl;
  return ondrel::run();
}
