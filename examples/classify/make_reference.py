# The classification example's data files and the figures it must reach,
# from the wine set that Debian's python3-sklearn ships
# (sklearn/datasets/data/wine_data.csv: 13 measurements of 178 wines of
# three cultivars):
#   wine_train.txt  the samples whose number (from 1) is not a multiple of 3,
#                   as an ASCII table: the cultivar as a class variable
#                   ("*cultivar", 1..3), then the 13 X variables;
#   wine_test.txt   the other samples (every third) in the same layout;
#   reference.txt   what numpy and scikit-learn compute from the numbers
#                   written to the files:
#     percent   the percent of X's variance that each of the first 5
#               principal components of the autoscaled training X explains;
#     score1, score2   the first two components' scores of every training
#               sample (a component's sign is arbitrary: compared up to it);
#     misses    leave-one-out misclassified training samples for K = 1..10
#               nearest neighbours (Euclidean, autoscaled X; a tie of votes
#               goes to the class of the smaller sum of distances);
#     bestk     the first K with the fewest misses;
#     predicted the class each held-out sample gets from its bestk nearest
#               training samples.
#
#   /usr/bin/python3 make_reference.py     (writes the three files beside it)
import os

import numpy as np
from sklearn.datasets import load_wine
from sklearn.decomposition import PCA
from sklearn.neighbors import NearestNeighbors

here = os.path.dirname(os.path.abspath(__file__))
wine = load_wine()
# Seven significant digits: what the files hold, and so what both sides use.
X = np.array([[float("%.7g" % v) for v in row] for row in wine.data])
classes = wine.target + 1
names = [n.replace(" ", "_") for n in wine.feature_names]
number = np.arange(1, len(X) + 1)
train = number % 3 != 0
test = ~train


def write_table(file, rows):
    lines = ["#D %dx%d" % (X.shape[1] + 1, rows.sum()),
             "\t".join(["#C", "*cultivar"] + names),
             "\t".join(["#R"] + ["wine%d" % i for i in number[rows]])]
    for c, x in zip(classes[rows], X[rows]):
        lines.append("\t".join([str(c)] + ["%.7g" % v for v in x]))
    with open(os.path.join(here, file), "w") as f:
        f.write("\n".join(lines) + "\n")


write_table("wine_train.txt", train)
write_table("wine_test.txt", test)

Xt, ct = X[train], classes[train]
mean = Xt.mean(axis=0)
sd = Xt.std(axis=0, ddof=1)
Z = (Xt - mean) / sd
pca = PCA(n_components=5, svd_solver="full").fit(Z)
percent = 100 * pca.explained_variance_ratio_
scores = pca.transform(Z)

# Leave-one-out votes over the autoscaled training X.
max_k = 10
nn = NearestNeighbors(n_neighbors=max_k + 1, algorithm="brute").fit(Z)
dist, idx = nn.kneighbors(Z)


def vote(neighbour_classes, neighbour_distances):
    counts = np.bincount(neighbour_classes, minlength=4)
    most = counts.max()
    sums = [neighbour_distances[neighbour_classes == c].sum() if counts[c] == most else np.inf
            for c in range(4)]
    return int(np.argmin(sums))


misses = []
for k in range(1, max_k + 1):
    wrong = 0
    for s in range(len(Z)):
        keep = idx[s] != s  # the sample itself is not its own neighbour
        nc, nd = ct[idx[s][keep][:k]], dist[s][keep][:k]
        wrong += vote(nc, nd) != ct[s]
    misses.append(wrong)
best_k = int(np.argmin(misses)) + 1
Zn = (X[test] - mean) / sd
dn, inn = nn.kneighbors(Zn, n_neighbors=best_k)
predicted = [vote(ct[i], d) for i, d in zip(inn, dn)]
right = int(np.sum(np.array(predicted) == classes[test]))

with open(os.path.join(here, "reference.txt"), "w") as f:
    f.write("# made by make_reference.py (numpy %s, scikit-learn 1.2) from wine_train.txt and "
            "wine_test.txt\n" % np.__version__.rsplit(".", 1)[0])
    f.write("# %d training and %d held-out samples; %d of the held-out classes right\n"
            % (train.sum(), test.sum(), right))
    f.write("percent " + " ".join("%.7g" % v for v in percent) + "\n")
    f.write("score1 " + " ".join("%.7g" % v for v in scores[:, 0]) + "\n")
    f.write("score2 " + " ".join("%.7g" % v for v in scores[:, 1]) + "\n")
    f.write("misses " + " ".join(str(v) for v in misses) + "\n")
    f.write("bestk %d\n" % best_k)
    f.write("predicted " + " ".join(str(v) for v in predicted) + "\n")
