#!/usr/bin/python3
"""Prints the AMQP properties of the first COUNT messages of a queue, one line each:
"type<TAB>priority<TAB>expiration" (an absent one as "-"), read with pika (Debian's python3-pika,
hence the system's Python) and never acknowledged, so they go back to the queue when the
connection closes. The broker's password is read from a file, never the command line.

    amqp_properties.py --port PORT --user USER --password-file FILE --queue Q --count N
"""

import argparse

import pika


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password-file", required=True)
    parser.add_argument("--queue", required=True)
    parser.add_argument("--count", type=int, required=True)
    args = parser.parse_args()
    with open(args.password_file, encoding="utf-8") as f:
        password = f.readline().strip()
    connection = pika.BlockingConnection(pika.ConnectionParameters(
        host="127.0.0.1", port=args.port, virtual_host="/",
        credentials=pika.PlainCredentials(args.user, password)))
    try:
        channel = connection.channel()
        for _ in range(args.count):
            method, properties, _ = channel.basic_get(args.queue, auto_ack=False)
            if method is None:
                break
            print("\t".join("-" if value is None else str(value) for value in
                            (properties.type, properties.priority, properties.expiration)))
    finally:
        connection.close()


if __name__ == "__main__":
    main()
