// The driver service: the driver of this process shared with other programs
// of the same user through a Unix socket. Each connection is one program's
// device files; every frame is checked before the driver sees it and a
// malformed one ends that connection only. The events a program's requests
// name come in as sockets the driver sets them through without waiting, and
// the program's memory is mapped while the driver holds it. When a connection
// ends, however it ends, its files are closed as CloseHandle would close them,
// so a program that dies leaves nothing behind. A program's further
// connections may attach to a file it opened (by the file's key), so that its
// threads' requests on one handle run side by side.
#pragma once

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Platform/Base/BaseTypes.h"
#include "Platform/DriverService/Protocol/ServiceSocket.h"

class DriverService {
public:
    explicit DriverService(std::string socketPath);
    // Stops serving: every connection is ended and its files closed.
    ~DriverService();
    DriverService(const DriverService&) = delete;
    DriverService& operator=(const DriverService&) = delete;

    // Listens at the socket path; false with the reason when it cannot.
    bool Start(std::string& error);
    void Stop();

    size_t ConnectionCount();
    // Connections ended because their program sent something malformed.
    uint64_t RefusedConnections() const { return refused_.load(); }

private:
    struct Connection;
    struct OpenFile;
    void AcceptLoop();
    void Serve(Connection& connection);
    void Reap(bool all);
    std::shared_ptr<OpenFile> Publish(HANDLE handle, uint32_t number, Connection& opener);
    void Withdraw(OpenFile& file);
    std::shared_ptr<OpenFile> FindFile(uint64_t key, uint32_t number);
    void WatchBusyConnections();

    std::string path_;
    Platform::DriverService::UniqueFd listening_;
    Platform::DriverService::UniqueFd wake_;
    std::thread acceptor_;
    std::mutex lock_;
    std::list<std::unique_ptr<Connection>> connections_;
    std::map<uint64_t, std::weak_ptr<OpenFile>> files_; // open files by key, under lock_
    // Connections whose thread is in the driver on a file they opened, by
    // socket: a program that dies meanwhile has its file closed from here.
    std::mutex busyLock_;
    std::map<int, std::shared_ptr<OpenFile>> busy_;
    bool watching_ = false; // under busyLock_
    Platform::DriverService::UniqueFd busyWake_;
    std::thread watcher_;
    std::atomic<uint64_t> refused_{0};
    bool started_ = false;
};
