/* Linked beside fatal.c as a program written in syntax v2 is linked beside
 * the shared core: its own object turns the runtime's words to syntax v2's. */
const int quib__v2_words = 1;
