// The configuration example through the C++ interface: build, write to a
// file, read back (strictly) and compare, look up, remove. Usage: config FILE
#include <fstream>
#include <iostream>

#include <zelqavalue.hpp>

// Builds a small nested configuration, writes it to the given file, parses that file again and
// goes on only if the two trees are equal. The lookups and removals then work on the parsed tree,
// not on the built one. Failures thrown as std::exception are caught in main and, like a failed
// write or comparison, end with status 1; wrong usage gives 2.
int main(int argc, char **argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " FILE\n";
        return 2;
    }
    const zv::NoticeScope quiet;  // no creation notices while this lives
    try {
        zv::Array server = zv::Value::array();
        server.append("host", zv::Value::string("example.org"));
        server.append("port", zv::Value::number(8080));
        server.append("timeout", zv::Value::number(2.5));
        zv::Array config = zv::Value::array();
        // server is moved in, so it must not be used after this.
        config.append("server", std::move(server));
        config.append("motd", zv::Value::string("Fish & <chips>", "en", "utf-8"));
        config.append("debug", zv::Value::number(0));
        {
            // The inner block closes the stream before the file is parsed; otherwise its last
            // bytes could still sit in the buffer.
            std::ofstream out(argv[1], std::ios::binary);
            config.write(out);
            if (!out) {
                std::cerr << "config: cannot write " << argv[1] << "\n";
                return 1;
            }
        }

        // Read back strictly, as any file from outside should be.
        zv::Value read = zv::parse_file(argv[1], zv::read_options{}.strict().max_depth(16));
        if (read != config) {
            std::cerr << "config: read back differently\n";
            return 1;
        }
        zv::ArrayRef root = read.as_array();
        const zv::ArrayRef readServer = root.find_array("server").value();
        // The results of find are used unchecked, because the comparison above has shown that host
        // and port are there.
        std::cout << "server " << readServer.find("host")->text() << ':'
                  << readServer.find("port")->text() << '\n';
        std::cout << "removing debug: " << (root.remove("debug") ? "done" : "not there") << '\n';
        std::cout << "removing debug again: " << (root.remove("debug") ? "done" : "not there")
                  << '\n';
        for (zv::Item item : root.items()) {
            std::cout << "left: " << item.key() << '\n';
        }
    } catch (const zv::parse_error &error) {
        std::cerr << argv[1] << ':' << error.line() << ':' << error.column() << ": " << error.what()
                  << '\n';
        return 1;
    } catch (const std::exception &error) {
        std::cerr << "config: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
