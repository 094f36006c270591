import sys, itertools, corvessa

block = corvessa.open(sys.argv[1])
for frame in itertools.islice(block, 3):
    print(frame.timestamp, frame.points)
