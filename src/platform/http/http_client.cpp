// Our HTTP client on libcurl arrives here.
