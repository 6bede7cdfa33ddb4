/*
 * Maps an errno to a fixed Japanese phrase through one switch, in which codes that come to the
 * same thing for the user share a phrase.
 */
#include "ErrnoWords.h"

#include <cerrno>

std::string ErrnoWords(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
        return "権限がありません";
    case EROFS:
        return "読み取り専用のファイルシステムです";
    case ENOSPC:
        return "ディスクに空きがありません";
    case EDQUOT:
        return "ディスクの使用量が上限に達しています";
    case ENOENT:
        return "ファイルまたはフォルダーがありません";
    case ENOTDIR:
        return "途中の名前がフォルダーではありません";
    case EISDIR:
        return "フォルダーです";
    case ELOOP:
        return "リンクが多すぎるか、ループしています";
    case ENAMETOOLONG:
        return "名前が長すぎます";
    case EIO:
        return "入出力エラーが起きました";
    case EEXIST:
        return "同じ名前のものがあります";
    case EBUSY:
        return "使用中です";
    case ENXIO:
    case ENODEV:
        return "装置がありません";
    case EMFILE:
    case ENFILE:
        return "開いているファイルが多すぎます";
    case ENOMEM:
        return "メモリーが足りません";
    case EINVAL:
        return "扱えない種類のファイルです";
    default:
        break;
    }
    // Reached only through default, so the number still tells apart the codes that have no phrase:
    // 110 gives "システムのエラー (errno 110)".
    return "システムのエラー (errno " + std::to_string(error) + ")";
}
